// Unguessable values: codes, refresh tokens, request ids and token ids.

import { createHash, randomBytes } from 'node:crypto';

/** `bytes` random bytes in base64url without padding (32 bytes give 43 characters). */
export function randomToken(bytes = 32): string {
	return randomBytes(bytes).toString('base64url');
}

/** What the stores keep instead of a code or a refresh token itself. */
export function fingerprint(secret: string): string {
	return createHash('sha256').update(secret, 'utf8').digest('base64url');
}
