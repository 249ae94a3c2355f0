// Proof-key helpers for the authorization-code sign-in: random verifier and
// state values, and the S256 code challenge derived from the verifier.

/** Base64 of `bytes` in its URL-safe form: "-" for "+", "_" for "/", no padding. */
export function base64UrlEncode(bytes: Uint8Array): string {
	let binary = '';
	for (const byte of bytes) binary += String.fromCharCode(byte);
	return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function cryptoApi(): Crypto {
	const api = globalThis.crypto;
	if (api === undefined || typeof api.getRandomValues !== 'function') {
		throw new Error('This window has no secure random source, so sign-in cannot start.');
	}
	return api;
}

/** `n` characters of the base64url alphabet from `n` cryptographically random bytes. */
export function randomString(n = 64): string {
	const bytes = cryptoApi().getRandomValues(new Uint8Array(n));
	// n bytes encode to about 4n/3 characters, so cutting always leaves exactly n.
	return base64UrlEncode(bytes).slice(0, n);
}

/** The SHA-256 digest of the UTF-8 bytes of `text`. */
export async function sha256(text: string): Promise<Uint8Array> {
	const subtle = cryptoApi().subtle;
	if (subtle === undefined) {
		throw new Error('This window cannot compute digests, so sign-in cannot start.');
	}
	const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
	return new Uint8Array(digest);
}

/** The S256 challenge for `verifier`: 43 characters. */
export async function codeChallenge(verifier: string): Promise<string> {
	return base64UrlEncode(await sha256(verifier));
}
