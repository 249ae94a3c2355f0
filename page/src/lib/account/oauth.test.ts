import { describe, expect, test } from 'vitest';
import {
	authorizationUrl,
	codeExchangeBody,
	parseCallback,
	refreshBody,
	takeTokenResponse,
	type Callback
} from './oauth';
import type { Session } from './records';

function jwt(claims: unknown): string {
	const bytes = new TextEncoder().encode(JSON.stringify(claims));
	const payload = btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
	return `eyJhbGciOiJSUzI1NiJ9.${payload}.c2ln`;
}

describe('authorization URL', () => {
	test('carries the seven parameters in order, form-encoded', () => {
		const url = authorizationUrl({
			authorizeUrl: 'https://auth.example.test/oauth/authorize',
			clientId: 'cockpit-0123456789-abcdefghijklmn',
			state: 'st_-ATE',
			challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM'
		});
		expect(url).toBe(
			'https://auth.example.test/oauth/authorize' +
				'?client_id=cockpit-0123456789-abcdefghijklmn' +
				'&response_type=code' +
				'&redirect_uri=veloran%3A%2F%2Fcallback' +
				'&scope=openid+email+profile+offline_access' +
				'&state=st_-ATE' +
				'&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM' +
				'&code_challenge_method=S256'
		);
	});
});

describe('callback URLs', () => {
	test.each<{ url: string; expected: Callback }>([
		{ url: 'veloran://callback?code=c1&state=s1', expected: { kind: 'code', code: 'c1', state: 's1' } },
		{ url: 'veloran://callback?state=s1&code=a%2Fb+c', expected: { kind: 'code', code: 'a/b c', state: 's1' } },
		{ url: 'veloran://callback?code=c1', expected: { kind: 'code', code: 'c1', state: null } },
		{
			url: 'veloran://callback?error=access_denied&error_description=The+person+said+no&state=s1',
			expected: { kind: 'refused', message: 'The person said no', state: 's1' }
		},
		{ url: 'veloran://callback?error=access_denied', expected: { kind: 'refused', message: 'access_denied', state: null } },
		{ url: 'veloran://callback?error=server_error&error_description=&state=', expected: { kind: 'refused', message: 'server_error', state: '' } },
		{
			url: 'veloran://callback?code=c1&state=s1&error=temporarily_unavailable',
			expected: { kind: 'refused', message: 'temporarily_unavailable', state: 's1' }
		},
		{ url: 'veloran://callback', expected: { kind: 'ignored' } },
		{ url: 'veloran://callback?state=s1', expected: { kind: 'ignored' } },
		{ url: 'veloran://callback?code=&state=s1', expected: { kind: 'ignored' } },
		{ url: 'not a url', expected: { kind: 'ignored' } },
		{ url: '', expected: { kind: 'ignored' } }
	])('$url', ({ url, expected }) => {
		expect(parseCallback(url)).toEqual(expected);
	});
});

describe('token endpoint bodies', () => {
	test('code exchange and refresh are JSON with their members in order', () => {
		expect(codeExchangeBody('the-code', 'the-verifier', 'client-1')).toBe(
			'{"grant_type":"authorization_code","code":"the-code","redirect_uri":"veloran://callback","client_id":"client-1","code_verifier":"the-verifier"}'
		);
		expect(refreshBody('r-1', 'client-1')).toBe('{"grant_type":"refresh_token","refresh_token":"r-1","client_id":"client-1"}');
	});
});

describe('taking a token response', () => {
	const now = 1_800_000_000_000;
	const heldUser = { id: 'old', email: 'old@example.test', firstName: null, lastName: null };
	const held: Session = { accessToken: 'old-access', refreshToken: 'old-refresh', expiresAt: 5, user: heldUser };
	const named = jwt({ sub: 'u-7', email: 'ada@example.test', given_name: 'Ada', family_name: 'Lovelace' });

	test.each([
		{
			name: 'a full response',
			response: { access_token: named, refresh_token: 'new-refresh', expires_in: 120 },
			session: {
				accessToken: named,
				refreshToken: 'new-refresh',
				expiresAt: now + 120_000,
				user: { id: 'u-7', email: 'ada@example.test', firstName: 'Ada', lastName: 'Lovelace' }
			}
		},
		{
			name: 'no refresh_token and no expires_in',
			response: { access_token: named },
			session: { accessToken: named, refreshToken: 'old-refresh', expiresAt: now + 3_600_000, user: expect.objectContaining({ id: 'u-7' }) }
		},
		{
			name: 'an empty refresh_token and a null expires_in',
			response: { access_token: named, refresh_token: '', expires_in: null },
			session: { accessToken: named, refreshToken: 'old-refresh', expiresAt: now + 3_600_000, user: expect.objectContaining({ id: 'u-7' }) }
		},
		{
			name: 'expires_in as text',
			response: { access_token: named, expires_in: '60' },
			session: expect.objectContaining({ expiresAt: now + 60_000 })
		},
		{
			name: 'expires_in that is not a number',
			response: { access_token: named, expires_in: 'soon' },
			session: expect.objectContaining({ expiresAt: now + 3_600_000 })
		},
		{
			name: 'a token that is not a JWT keeps the held user',
			response: { access_token: 'opaque', expires_in: 10 },
			session: { accessToken: 'opaque', refreshToken: 'old-refresh', expiresAt: now + 10_000, user: heldUser }
		},
		{
			name: 'claims without email give an empty e-mail and null names',
			response: { access_token: jwt({ sub: 42 }), refresh_token: 'r2' },
			session: expect.objectContaining({ user: { id: '42', email: '', firstName: null, lastName: null } })
		}
	])('$name', ({ response, session }) => {
		expect(takeTokenResponse(held, response, now)).toEqual(session);
	});

	test.each([
		{ name: 'no access_token', response: { refresh_token: 'r' } },
		{ name: 'an empty access_token', response: { access_token: '' } },
		{ name: 'an access_token that is not text', response: { access_token: 7 } },
		{ name: 'a body that is not an object', response: 'access_token' },
		{ name: 'null', response: null }
	])('a response with $name is not a sign-in', ({ response }) => {
		expect(takeTokenResponse(held, response, now)).toBeNull();
	});
});
