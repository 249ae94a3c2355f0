// Proof key for code exchange, method S256: the challenge is the base64url
// form (no padding) of the SHA-256 digest of the verifier's ASCII bytes.

import { createHash, timingSafeEqual } from 'node:crypto';

/** 32 digest bytes always give 43 base64url characters. */
export const CHALLENGE_PATTERN = /^[A-Za-z0-9_-]{43}$/;

/** 43 to 128 unreserved characters. */
export const VERIFIER_PATTERN = /^[A-Za-z0-9._~-]{43,128}$/;

export function challengeOf(verifier: string): string {
	return createHash('sha256').update(verifier, 'ascii').digest('base64url');
}

export function verifierMatches(verifier: string, challenge: string): boolean {
	const computed = Buffer.from(challengeOf(verifier));
	const expected = Buffer.from(challenge);
	return computed.length === expected.length && timingSafeEqual(computed, expected);
}
