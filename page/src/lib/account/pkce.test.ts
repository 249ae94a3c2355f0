import { describe, expect, test } from 'vitest';
import { base64UrlEncode, codeChallenge, randomString, sha256 } from './pkce';

const BASE64URL = /^[A-Za-z0-9_-]*$/;

describe('PKCE helpers', () => {
	test('the challenge of the RFC 7636 Appendix B verifier is its check value', async () => {
		// The RFC's value; printf '%s' <verifier> | sha256sum gives 13d31e96…70f9c3, whose base64url it is.
		expect(await codeChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe(
			'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM'
		);
	});

	test.each([
		{ bytes: [], text: '' },
		{ bytes: [0xfb, 0xff], text: '-_8' },
		{ bytes: [0xff, 0xfe, 0xfd, 0xfc], text: '__79_A' },
		{ bytes: [0x3e, 0x3f, 0xbf], text: 'Pj-_' }
	])('base64url of $bytes is "$text" (no "+", "/" or padding)', ({ bytes, text }) => {
		expect(base64UrlEncode(Uint8Array.from(bytes))).toBe(text);
	});

	test('sha256 digests the UTF-8 bytes of the text', async () => {
		const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
		// printf 'é' | sha256sum: the two bytes C3 A9, not the single code unit E9.
		expect(hex(await sha256('é'))).toBe('4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c');
	});

	test.each([64, 32, 43, 1, 128])('randomString(%i) has exactly that many base64url characters', (n) => {
		const values = new Set(Array.from({ length: 20 }, () => randomString(n)));
		for (const value of values) {
			expect(value).toHaveLength(n);
			expect(value).toMatch(BASE64URL);
		}
		if (n >= 32) expect(values.size).toBe(20);
	});

	test('randomString defaults to 64 characters and a 64-character verifier gives a 43-character challenge', async () => {
		const verifier = randomString();
		expect(verifier).toHaveLength(64);
		const challenge = await codeChallenge(verifier);
		expect(challenge).toHaveLength(43);
		expect(challenge).toMatch(BASE64URL);
	});
});
