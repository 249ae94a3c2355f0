// The account API and the development controls against the real service:
// which bearer tokens it takes, the forced expiry that makes the cockpit
// refresh once, armed failures, CORS for a page in a plain browser.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHmac } from 'node:crypto';
import { endAllServices, startService, type RunningService } from './testing/service-process.ts';
import { account, claimsOf, control, get, refreshBody, send, signIn, token, type Answer } from './testing/oauth-client.ts';

let main: RunningService;
/** Another run of the service, whose tokens live one second. */
let short: RunningService;

beforeAll(async () => {
	[main, short] = await Promise.all([startService(['--auto-approve']), startService(['--auto-approve', '--access-ttl', '1'])]);
});
afterAll(endAllServices);

const b64 = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');

function expectUnauthorized(a: Answer, message: string): void {
	expect(a.status).toBe(401);
	expect(a.json.message).toBe(message);
	expect(a.json.error_description).toBe(message);
	expect(a.headers.get('www-authenticate')).toMatch(/^Bearer realm="veloran"/);
	expect(a.headers.get('access-control-allow-origin')).toBe('*');
}

describe('the account API', () => {
	it('takes only tokens this run of the service issued, unaltered and unexpired', async () => {
		const [mine, foreign] = await Promise.all([signIn(main.base), signIn(short.base)]);
		const [header, payload, signature] = mine.access_token.split('.') as [string, string, string];
		const flipped = `${signature.slice(0, 10)}${signature[10] === 'A' ? 'B' : 'A'}${signature.slice(11)}`;
		const rows: { what: string; authorization: string | null; message: string | null }[] = [
			{ what: 'its own token', authorization: `Bearer ${mine.access_token}`, message: null },
			{ what: 'the scheme in lower case', authorization: `bearer ${mine.access_token}`, message: null },
			{ what: 'no Authorization header', authorization: null, message: 'The request has no access token.' },
			{ what: 'another scheme', authorization: `Basic ${mine.access_token}`, message: 'The access token is malformed.' },
			{ what: 'not a JWT', authorization: 'Bearer opaque-token', message: 'The access token is malformed.' },
			{ what: 'a JWT with alg none', authorization: `Bearer ${b64({ alg: 'none' })}.${payload}.`, message: 'The access token is malformed.' },
			{
				what: 'a changed payload',
				authorization: `Bearer ${header}.${b64({ ...claimsOf(mine.access_token), email: 'someone@else.dev' })}.${signature}`,
				message: 'The access token was not issued by this service or has been altered.'
			},
			{
				what: 'a changed signature',
				authorization: `Bearer ${header}.${payload}.${flipped}`,
				message: 'The access token was not issued by this service or has been altered.'
			},
			{
				what: 'a token signed with a guessed key',
				authorization: `Bearer ${header}.${payload}.${createHmac('sha256', 'secret').update(`${header}.${payload}`).digest('base64url')}`,
				message: 'The access token was not issued by this service or has been altered.'
			},
			{
				what: 'a token of another run',
				authorization: `Bearer ${foreign.access_token}`,
				message: 'The access token was not issued by this service or has been altered.'
			}
		];
		for (const { what, authorization, message } of rows) {
			const a = await get(`${main.base}/api/account/me`, authorization === null ? {} : { Authorization: authorization });
			if (message === null) {
				expect(a.status, what).toBe(200);
				expect(a.json.email, what).toBe('pilot@veloran.dev');
			} else {
				expect({ what, status: a.status, message: a.json?.message }).toEqual({ what, status: 401, message });
				expectUnauthorized(a, message);
			}
		}

		// The short-lived token expires on its own, and a refresh cures it.
		const exp = claimsOf(foreign.access_token).exp as number;
		await new Promise((r) => setTimeout(r, Math.max(0, exp * 1000 - Date.now()) + 100));
		expectUnauthorized(await account(short.base, foreign.access_token), 'The access token has expired.');
		const renewed = await token(short.base, refreshBody(foreign.refresh_token));
		expect(renewed.json.expires_in).toBe(1);
		expect((await account(short.base, renewed.json.access_token)).status).toBe(200);
	});

	it('after the expiry control, refuses earlier tokens once and takes the refreshed one', async () => {
		const s = await signIn(main.base);
		expect((await account(main.base, s.access_token)).status).toBe(200);
		await control(main.base, '/dev/requests', undefined, 'DELETE');

		const expired = await control(main.base, '/dev/expire-access-tokens', {});
		expect(expired.status).toBe(200);
		expect(expired.json.expired).toBeGreaterThanOrEqual(1);

		// What the cockpit does at start: account, 401, one refresh, account again.
		expectUnauthorized(await account(main.base, s.access_token), 'The access token has expired.');
		const r = await token(main.base, refreshBody(s.refresh_token));
		expect(r.status).toBe(200);
		expect((await account(main.base, r.json.access_token)).status).toBe(200);

		const log = await control(main.base, '/dev/requests');
		expect(log.json.requests.map((e: Record<string, unknown>) => ({ ...e, at: undefined }))).toEqual([
			{ method: 'GET', path: '/api/account/me', status: 401, error: 'invalid_token', at: undefined },
			{ method: 'POST', path: '/oauth/token', status: 200, grant: 'refresh_token', at: undefined },
			{ method: 'GET', path: '/api/account/me', status: 200, at: undefined }
		]);
	});

	it('answers an armed failure for as many requests as asked, then recovers', async () => {
		const s = await signIn(main.base);
		expect((await control(main.base, '/dev/fail-account', { status: 500, message: 'The account store is down', count: 2 })).status).toBe(200);
		for (let i = 0; i < 2; i++) {
			const a = await account(main.base, s.access_token);
			expect({ status: a.status, body: a.json }).toEqual({ status: 500, body: { message: 'The account store is down' } });
		}
		expect((await account(main.base, s.access_token)).status).toBe(200);

		// Without a message the body is not JSON, so the cockpit falls back to its own text.
		await control(main.base, '/dev/fail-account', { status: 503 });
		const plain = await account(main.base, s.access_token);
		expect(plain.status).toBe(503);
		expect(plain.json).toBeUndefined();

		// A failed refresh uses nothing up: the same refresh token works afterwards.
		await control(main.base, '/dev/fail-token', { status: 503, message: 'Down for maintenance' });
		const failed = await token(main.base, refreshBody(s.refresh_token));
		expect({ status: failed.status, body: failed.json }).toEqual({
			status: 503,
			body: { error: 'temporarily_unavailable', error_description: 'Down for maintenance', message: 'Down for maintenance' }
		});
		expect((await token(main.base, refreshBody(s.refresh_token))).status).toBe(200);

		for (const bad of [{}, { status: 200 }, { status: 500, message: 7 }, { status: 500, count: 0 }]) {
			expect((await control(main.base, '/dev/fail-account', bad)).status, JSON.stringify(bad)).toBe(400);
		}
	});
});

describe('for a page in a plain browser', () => {
	it.each([
		{ path: '/oauth/token', method: 'POST', headers: 'content-type' },
		{ path: '/api/account/me', method: 'GET', headers: 'authorization' }
	])('answers the preflight of $path', async ({ path, method, headers }) => {
		const a = await send(`${main.base}${path}`, 'OPTIONS', undefined, {
			Origin: 'http://localhost:5173',
			'Access-Control-Request-Method': method,
			'Access-Control-Request-Headers': headers
		});
		expect(a.status).toBe(204);
		expect(a.headers.get('access-control-allow-origin')).toBe('*');
		expect(a.headers.get('access-control-allow-methods')).toContain(method);
		expect(a.headers.get('access-control-allow-headers')?.toLowerCase()).toContain(headers);
	});

	it('keeps the development controls away from web pages', async () => {
		const s = await signIn(main.base);
		const a = await send(`${main.base}/dev/expire-access-tokens`, 'POST', '{}', { Origin: 'http://localhost:5173', 'Content-Type': 'application/json' });
		expect(a.status).toBe(403);
		expect(a.headers.get('access-control-allow-origin')).toBeNull();
		expect((await account(main.base, s.access_token)).status).toBe(200);
		const preflight = await send(`${main.base}/dev/fail-account`, 'OPTIONS', undefined, { Origin: 'http://localhost:5173', 'Access-Control-Request-Method': 'POST' });
		expect(preflight.headers.get('access-control-allow-origin')).toBeNull();
		expect((await control(main.base, '/dev/nothing-here', {})).status).toBe(404);
	});
});
