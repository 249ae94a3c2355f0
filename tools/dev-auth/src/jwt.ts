// Access tokens as JSON Web Tokens signed with HMAC-SHA-256 under a key that
// lives only as long as the process: a token of an earlier run is not ours.

import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';

export type Claims = Record<string, unknown>;

export type Verified = { ok: true; claims: Claims } | { ok: false; problem: 'malformed' | 'signature' };

const HEADER = Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url');
const SEGMENT = /^[A-Za-z0-9_-]+$/;

function decodeJson(segment: string): unknown {
	try {
		return JSON.parse(Buffer.from(segment, 'base64url').toString('utf8'));
	} catch {
		return undefined;
	}
}

const isObject = (v: unknown): v is Claims => typeof v === 'object' && v !== null && !Array.isArray(v);

export class TokenSigner {
	private readonly key = randomBytes(32);

	private mac(signingInput: string): Buffer {
		return createHmac('sha256', this.key).update(signingInput, 'ascii').digest();
	}

	sign(claims: Claims): string {
		const input = `${HEADER}.${Buffer.from(JSON.stringify(claims)).toString('base64url')}`;
		return `${input}.${this.mac(input).toString('base64url')}`;
	}

	verify(token: string): Verified {
		const parts = token.split('.');
		if (parts.length !== 3 || !parts.every((p) => SEGMENT.test(p))) return { ok: false, problem: 'malformed' };
		const [header, payload, signature] = parts as [string, string, string];
		const h = decodeJson(header);
		const claims = decodeJson(payload);
		if (!isObject(h) || h.alg !== 'HS256' || !isObject(claims)) return { ok: false, problem: 'malformed' };
		// Compared as text: the decoder would ignore the spare bits of the last character.
		const given = Buffer.from(signature, 'ascii');
		const expected = Buffer.from(this.mac(`${header}.${payload}`).toString('base64url'), 'ascii');
		if (given.length !== expected.length || !timingSafeEqual(given, expected)) return { ok: false, problem: 'signature' };
		return { ok: true, claims };
	}
}
