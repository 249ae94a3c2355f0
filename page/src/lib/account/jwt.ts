// Reading the claims of an access token. The signature is not checked: the
// token comes straight from the token endpoint, and the claims only serve to
// name the person on the page.

/** The JSON object in the payload segment of `token`, or null when there is none. */
export function decodeJwtPayload(token: string): Record<string, unknown> | null {
	const segment = token.split('.')[1];
	if (segment === undefined) return null;
	try {
		const base64 = segment.replace(/-/g, '+').replace(/_/g, '/');
		const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
		const binary = atob(padded);
		const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
		const payload: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
		return isObject(payload) ? payload : null;
	} catch {
		return null;
	}
}

export function isObject(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}
