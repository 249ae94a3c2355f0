// What the authorization page does with a valid request: show the sign-in
// page and wait for the person, or answer at once for them.

export type Decision = 'ask' | 'approve' | 'deny';

export const DECISIONS: readonly Decision[] = ['ask', 'approve', 'deny'];

export function isDecision(value: unknown): value is Decision {
	return typeof value === 'string' && (DECISIONS as readonly string[]).includes(value);
}
