import { describe, expect, test } from 'vitest';
import { decodeJwtPayload } from './jwt';

function segment(text: string): string {
	const bytes = new TextEncoder().encode(text);
	return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

const header = segment('{"alg":"RS256"}');

describe('decodeJwtPayload', () => {
	test.each([
		{ name: 'a plain payload', token: `${header}.${segment('{"sub":"u1","email":"a@b.c"}')}.sig`, payload: { sub: 'u1', email: 'a@b.c' } },
		{
			// "?>" and "~~" encode to base64 with "/" and "+", which the token carries as "_" and "-".
			name: 'URL-safe characters and UTF-8 text',
			token: `${header}.${segment('{"given_name":"Zoë?>~~","n":1}')}.sig`,
			payload: { given_name: 'Zoë?>~~', n: 1 }
		},
		{ name: 'a payload without padding (length 4n+2)', token: `${header}.${segment('{"a":1}')}.`, payload: { a: 1 } },
		{ name: 'a payload with its "=" padding', token: `${header}.${btoa('{"a":1}')}.x`, payload: { a: 1 } },
		{ name: 'two segments only', token: `${header}.${segment('{"a":true}')}`, payload: { a: true } }
	])('decodes $name', ({ token, payload }) => {
		expect(decodeJwtPayload(token)).toEqual(payload);
	});

	test.each([
		{ name: 'no "."', token: 'opaque-access-token' },
		{ name: 'an empty string', token: '' },
		{ name: 'a payload that is not base64', token: `${header}.!!!*.sig` },
		{ name: 'a payload of impossible length', token: `${header}.abcde.sig` },
		{ name: 'a payload that is not JSON', token: `${header}.${segment('not json')}.sig` },
		{ name: 'a payload that is not UTF-8', token: `${header}.${btoa('{"a":"\xff"}')}.sig` },
		{ name: 'a JSON payload that is not an object', token: `${header}.${segment('"text"')}.sig` },
		{ name: 'a JSON array payload', token: `${header}.${segment('[1]')}.sig` },
		{ name: 'a null payload', token: `${header}.${segment('null')}.sig` }
	])('yields null for $name', ({ token }) => {
		expect(decodeJwtPayload(token)).toBeNull();
	});
});
