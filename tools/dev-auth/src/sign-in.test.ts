// Sign-in against the real service: the authorization page, the code
// exchange with PKCE, refresh-token rotation, and every refusal with the
// exact text the cockpit shows.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { endAllServices, startService, type RunningService } from './testing/service-process.ts';
import {
	account,
	approvedCode,
	authorize,
	authorizeQuery,
	callbackOf,
	challengeFor,
	claimsOf,
	CLIENT_ID,
	codeExchange,
	control,
	freshPkce,
	pageText,
	refreshBody,
	send,
	signIn,
	token,
	type Answer,
	type Query
} from './testing/oauth-client.ts';

let auto: RunningService;
let asking: RunningService;
let brief: RunningService;

beforeAll(async () => {
	[auto, asking, brief] = await Promise.all([
		startService(['--auto-approve']),
		startService([]),
		startService(['--auto-approve', '--code-ttl', '1'])
	]);
});
afterAll(endAllServices);

const BASE64URL_43 = /^[A-Za-z0-9_-]{43}$/;

function expectRefusal(a: Answer, status: number, error: string, description: string): void {
	expect({ status: a.status, body: a.json }).toEqual({
		status,
		body: { error, error_description: description, message: description }
	});
	expect(a.headers.get('content-type')).toMatch(/^application\/json/);
	expect(a.headers.get('access-control-allow-origin')).toBe('*');
}

describe('PKCE S256', () => {
	it('takes the RFC 7636 Appendix B pair through a whole sign-in', async () => {
		const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
		const challenge = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM';
		expect(challengeFor(verifier)).toBe(challenge);

		const a = await authorize(auto.base, authorizeQuery({ challenge, state: 'appendix-b' }));
		expect(a.status).toBe(302);
		const callback = callbackOf(a.headers.get('location'));
		const t = await token(auto.base, codeExchange(callback.get('code')!, verifier));
		expect(t.status).toBe(200);
	});
});

describe('the whole sign-in', () => {
	it('authorizes, exchanges the code, reads the account, refreshes and reads it again', async () => {
		const pkce = freshPkce();
		const a = await authorize(auto.base, authorizeQuery(pkce));
		expect(a.status).toBe(302);
		const location = a.headers.get('location')!;
		expect(location.startsWith('veloran://callback?')).toBe(true);
		const callback = callbackOf(location);
		expect([...callback.keys()].sort()).toEqual(['code', 'state']);
		expect(callback.get('state')).toBe(pkce.state);
		const code = callback.get('code')!;
		expect(code).toMatch(BASE64URL_43);

		const t = await token(auto.base, codeExchange(code, pkce.verifier));
		expect(t.status).toBe(200);
		expect(t.headers.get('cache-control')).toBe('no-store');
		expect(t.headers.get('access-control-allow-origin')).toBe('*');
		expect(t.json).toMatchObject({ token_type: 'Bearer', expires_in: 3600, scope: 'openid email profile offline_access' });
		const { access_token: access, refresh_token: refresh } = t.json as { access_token: string; refresh_token: string };
		expect(refresh).toMatch(BASE64URL_43);
		expect(access.split('.')).toHaveLength(3);
		expect(JSON.parse(Buffer.from(access.split('.')[0]!, 'base64url').toString())).toEqual({ alg: 'HS256', typ: 'JWT' });
		const claims = claimsOf(access);
		expect(claims).toMatchObject({ email: 'pilot@veloran.dev', given_name: 'Avery', family_name: 'Pilot', aud: CLIENT_ID, iss: auto.base });
		expect(claims.sub).toMatch(/^usr_[0-9a-f]{20}$/);
		const now = Date.now() / 1000;
		expect(Math.abs((claims.iat as number) - now)).toBeLessThan(30);
		expect((claims.exp as number) - (claims.iat as number)).toBeGreaterThanOrEqual(3600);

		const me = await account(auto.base, access);
		expect(me.status).toBe(200);
		expect(me.json).toMatchObject({ id: claims.sub, email: 'pilot@veloran.dev', name: 'Avery Pilot', plan: 'developer' });

		const r = await token(auto.base, refreshBody(refresh));
		expect(r.status).toBe(200);
		expect(r.json).toMatchObject({ token_type: 'Bearer', expires_in: 3600 });
		expect(r.json.access_token).not.toBe(access);
		expect(r.json.refresh_token).toMatch(BASE64URL_43);
		expect(r.json.refresh_token).not.toBe(refresh);
		expect(claimsOf(r.json.access_token)).toMatchObject({ sub: claims.sub, email: 'pilot@veloran.dev' });
		expect((await account(auto.base, r.json.access_token)).status).toBe(200);
	});

	it('gives no refresh token when the client did not ask to stay signed in', async () => {
		const pkce = freshPkce();
		const a = await authorize(auto.base, authorizeQuery(pkce, { scope: 'openid email profile' }));
		const t = await token(auto.base, codeExchange(callbackOf(a.headers.get('location')).get('code')!, pkce.verifier));
		expect(t.status).toBe(200);
		expect(t.json.refresh_token).toBeUndefined();
		expect(t.json.scope).toBe('openid email profile');
	});

	it('asks the person on the sign-in page, answers each request once, and sends a refusal back on Deny', async () => {
		const open = async () => {
			const pkce = freshPkce();
			const page = await authorize(asking.base, authorizeQuery(pkce));
			expect(page.status).toBe(200);
			expect(page.headers.get('content-type')).toMatch(/^text\/html/);
			expect(page.headers.get('location')).toBeNull();
			const text = pageText(page.text);
			expect(text).toContain('Sign in to Veloran');
			expect(text).toContain('pilot@veloran.dev');
			expect(page.text).toMatch(/<form method="post" action="\/oauth\/authorize\/approve">[\s\S]*?<button[^>]*>Sign in<\/button>/);
			expect(page.text).toMatch(/<form method="post" action="\/oauth\/authorize\/deny">[\s\S]*?<button[^>]*>Deny<\/button>/);
			const ids = [...page.text.matchAll(/name="request" value="([^"]+)"/g)].map((m) => m[1]!);
			expect(new Set(ids).size).toBe(1);
			return { pkce, request: ids[0]! };
		};
		const answer = (path: string, request: string, type = 'application/x-www-form-urlencoded') =>
			send(`${asking.base}/oauth/authorize/${path}`, 'POST', new URLSearchParams({ request }).toString(), { 'Content-Type': type });

		const first = await open();
		const approved = await answer('approve', first.request);
		expect(approved.status).toBe(302);
		const callback = callbackOf(approved.headers.get('location'));
		expect(callback.get('state')).toBe(first.pkce.state);
		expect((await token(asking.base, codeExchange(callback.get('code')!, first.pkce.verifier))).status).toBe(200);

		for (const path of ['approve', 'deny']) {
			const again = await answer(path, first.request);
			expect(again.status).toBe(400);
			expect(again.headers.get('location')).toBeNull();
			expect(pageText(again.text)).toContain('This sign-in request is no longer open: it was already answered or is more than ten minutes old.');
		}

		const second = await open();
		const notForm = await answer('approve', second.request, 'application/json');
		expect(notForm.status).toBe(400);
		const denied = await answer('deny', second.request);
		expect(denied.status).toBe(302);
		expect(Object.fromEntries(callbackOf(denied.headers.get('location')))).toEqual({
			error: 'access_denied',
			error_description: 'Sign-in was declined in the browser.',
			state: second.pkce.state
		});
	});

	it('lets a test switch the authorization page between asking, approving and denying', async () => {
		const pkce = freshPkce();
		const cases: [string, (a: Answer) => void][] = [
			['approve', (a) => expect(callbackOf(a.headers.get('location')).get('code')).toMatch(BASE64URL_43)],
			['deny', (a) => expect(callbackOf(a.headers.get('location')).get('error')).toBe('access_denied')],
			['ask', (a) => expect(a.status).toBe(200)]
		];
		for (const [decision, check] of cases) {
			expect((await control(asking.base, '/dev/authorize', { decision })).json).toEqual({ decision });
			check(await authorize(asking.base, authorizeQuery(pkce)));
		}
		const bad = await control(asking.base, '/dev/authorize', { decision: 'maybe' });
		expect(bad.status).toBe(400);
		expect(bad.json.message).toBe('decision must be one of ask, approve, deny.');
	});
});

describe('the authorization page refuses, without redirecting,', () => {
	const sample = freshPkce();
	const rows: { what: string; changes: Query; extra?: [string, string]; problem: string }[] = [
		{ what: 'no client', changes: { client_id: null }, problem: 'The request has no client_id.' },
		{ what: 'an unknown client', changes: { client_id: 'someone-else' }, problem: 'The client "someone-else" is not registered with this service.' },
		{ what: 'no redirect_uri', changes: { redirect_uri: null }, problem: 'The request has no redirect_uri.' },
		...['veloran://callback/', 'veloran://elsewhere', 'https://127.0.0.1/callback'].map((uri) => ({
			what: `the redirect_uri ${uri}`,
			changes: { redirect_uri: uri },
			problem: `The redirect_uri "${uri}" is not registered for the client "veloran-cockpit-development-0001".`
		})),
		{ what: 'no response_type', changes: { response_type: null }, problem: 'The request has no response_type.' },
		{ what: 'response_type token', changes: { response_type: 'token' }, problem: 'The response_type "token" is not supported; use "code".' },
		{ what: 'no scope', changes: { scope: null }, problem: 'The request has no scope.' },
		{ what: 'an unknown scope', changes: { scope: 'openid admin' }, problem: 'The scope "admin" is not known to this service.' },
		{ what: 'no state', changes: { state: null }, problem: 'The request has no state.' },
		{ what: 'an empty state', changes: { state: '' }, problem: 'The request has no state.' },
		{ what: 'two states', changes: {}, extra: ['state', 'again'], problem: 'The parameter state appears more than once.' },
		{ what: 'no method', changes: { code_challenge_method: null }, problem: 'The request has no code_challenge_method; use "S256".' },
		...['plain', 's256'].map((method) => ({
			what: `method ${method}`,
			changes: { code_challenge_method: method },
			problem: `The code_challenge_method "${method}" is not supported; use "S256".`
		})),
		{ what: 'no challenge', changes: { code_challenge: null }, problem: 'The request has no code_challenge.' },
		...[
			['42 characters', sample.challenge.slice(0, 42)],
			['44 characters', `${sample.challenge}A`],
			['padding', `${sample.challenge.slice(0, 42)}=`],
			['standard base64', `${sample.challenge.slice(0, 41)}+/`]
		].map(([what, challenge]) => ({
			what: `a challenge with ${what}`,
			changes: { code_challenge: challenge! },
			problem: `The code_challenge must be 43 base64url characters (A–Z, a–z, 0–9, "-", "_"); this one has ${challenge!.length}.`
		}))
	];

	it.each(rows)('$what', async ({ changes, extra, problem }) => {
		const query = authorizeQuery(sample, changes);
		if (extra) query.append(...extra);
		const a = await authorize(auto.base, query);
		expect(a.status).toBe(400);
		expect(a.headers.get('location')).toBeNull();
		expect(a.headers.get('content-type')).toMatch(/^text\/html/);
		const text = pageText(a.text);
		expect(text).toContain('Sign-in request refused');
		expect(text).toContain(problem);
	});
});

describe('the token endpoint refuses', () => {
	type Row = {
		what: string;
		/** Sends the request under test, with a fresh approved code at hand. */
		request: (fresh: { code: string; verifier: string }) => Promise<Answer>;
		status: number;
		error: string;
		description: string;
	};
	const other = freshPkce().verifier;
	const rows: Row[] = [
		{
			what: 'a wrong verifier',
			request: ({ code }) => token(auto.base, codeExchange(code, other)),
			status: 400,
			error: 'invalid_grant',
			description: 'The code_verifier does not match the code challenge of the sign-in request.'
		},
		{
			what: 'a verifier that is too short',
			request: ({ code }) => token(auto.base, codeExchange(code, 'short')),
			status: 400,
			error: 'invalid_request',
			description: 'The code_verifier must be 43 to 128 characters of letters, digits, "-", ".", "_" and "~".'
		},
		{
			what: 'a code used before',
			request: async ({ code, verifier }) => {
				expect((await token(auto.base, codeExchange(code, verifier))).status).toBe(200);
				return token(auto.base, codeExchange(code, verifier));
			},
			status: 400,
			error: 'invalid_grant',
			description: 'The sign-in code has already been used. Please sign in again.'
		},
		{
			what: 'a code after a failed attempt',
			request: async ({ code, verifier }) => {
				expect((await token(auto.base, codeExchange(code, other))).status).toBe(400);
				return token(auto.base, codeExchange(code, verifier));
			},
			status: 400,
			error: 'invalid_grant',
			description: 'The sign-in code has already been used. Please sign in again.'
		},
		{
			what: 'an unknown code',
			request: ({ verifier }) => token(auto.base, codeExchange(freshPkce().challenge, verifier)),
			status: 400,
			error: 'invalid_grant',
			description: 'The sign-in code is not valid. Please sign in again.'
		},
		{
			what: 'another redirect_uri',
			request: ({ code, verifier }) => token(auto.base, codeExchange(code, verifier, { redirect_uri: 'veloran://callback/' })),
			status: 400,
			error: 'invalid_grant',
			description: 'The redirect_uri does not match the one of the sign-in request.'
		},
		{
			what: 'no redirect_uri',
			request: ({ code, verifier }) => token(auto.base, codeExchange(code, verifier, { redirect_uri: undefined })),
			status: 400,
			error: 'invalid_request',
			description: 'The request has no redirect_uri.'
		},
		{
			what: 'another client',
			request: ({ code, verifier }) => token(auto.base, codeExchange(code, verifier, { client_id: 'someone-else' })),
			status: 401,
			error: 'invalid_client',
			description: 'The client is not registered with this service.'
		},
		{
			what: 'no client',
			request: ({ code, verifier }) => token(auto.base, codeExchange(code, verifier, { client_id: undefined })),
			status: 401,
			error: 'invalid_client',
			description: 'The request has no client_id.'
		},
		{
			what: 'a form-encoded body',
			request: ({ code, verifier }) =>
				token(auto.base, new URLSearchParams(codeExchange(code, verifier) as Record<string, string>).toString(), 'application/x-www-form-urlencoded'),
			status: 400,
			error: 'invalid_request',
			description: 'The token endpoint takes a JSON body (Content-Type: application/json), not a form-encoded one.'
		},
		{
			what: 'JSON sent as text/plain',
			request: ({ code, verifier }) => token(auto.base, codeExchange(code, verifier), 'text/plain'),
			status: 400,
			error: 'invalid_request',
			description: 'The token endpoint takes a JSON body (Content-Type: application/json).'
		},
		{
			what: 'a body that is not JSON',
			request: () => token(auto.base, '{"grant_type":'),
			status: 400,
			error: 'invalid_request',
			description: 'The request body is not valid JSON.'
		},
		{
			what: 'a JSON array',
			request: () => token(auto.base, '[]'),
			status: 400,
			error: 'invalid_request',
			description: 'The request body must be a JSON object.'
		},
		{
			what: 'an unknown grant',
			request: ({ code, verifier }) => token(auto.base, codeExchange(code, verifier, { grant_type: 'password' })),
			status: 400,
			error: 'unsupported_grant_type',
			description: 'The grant type "password" is not supported.'
		},
		{
			what: 'no grant',
			request: ({ code, verifier }) => token(auto.base, codeExchange(code, verifier, { grant_type: undefined })),
			status: 400,
			error: 'invalid_request',
			description: 'The request has no grant_type.'
		},
		{
			what: 'a code that is not a string',
			request: ({ verifier }) => token(auto.base, codeExchange(42 as unknown as string, verifier)),
			status: 400,
			error: 'invalid_request',
			description: 'The member code must be a string.'
		},
		{
			what: 'a code past its lifetime',
			request: async () => {
				const late = await approvedCode(brief.base);
				await new Promise((r) => setTimeout(r, 1300));
				return token(brief.base, codeExchange(late.code, late.verifier));
			},
			status: 400,
			error: 'invalid_grant',
			description: 'The sign-in code has expired. Please sign in again.'
		}
	];

	it.each(rows)('$what', async ({ request, status, error, description }) => {
		expectRefusal(await request(await approvedCode(auto.base)), status, error, description);
	});

	it('answers GET with 405', async () => {
		const a = await send(`${auto.base}/oauth/token`, 'GET', undefined);
		expect(a.status).toBe(405);
		expect(a.headers.get('allow')).toBe('POST, OPTIONS');
	});
});

describe('refresh tokens', () => {
	it('rotate: the old one stops working, and replaying it ends the whole session', async () => {
		const s = await signIn(auto.base);
		const r1 = await token(auto.base, refreshBody(s.refresh_token));
		expect(r1.status).toBe(200);
		const r2 = await token(auto.base, refreshBody(r1.json.refresh_token));
		expect(r2.status).toBe(200);
		expect((await account(auto.base, r2.json.access_token)).status).toBe(200);

		expectRefusal(
			await token(auto.base, refreshBody(s.refresh_token)),
			400,
			'invalid_grant',
			'The refresh token has already been used; the session has been ended. Please sign in again.'
		);
		expectRefusal(await token(auto.base, refreshBody(r2.json.refresh_token)), 400, 'invalid_grant', 'The session has been ended. Please sign in again.');
		const me = await account(auto.base, r2.json.access_token);
		expect(me.status).toBe(401);
		expect(me.json.message).toBe('The access token has been revoked.');
	});

	it('replaying a code ends the session it started', async () => {
		const s = await signIn(auto.base);
		expect((await token(auto.base, codeExchange(s.code, s.verifier))).status).toBe(400);
		expect((await account(auto.base, s.access_token)).json.message).toBe('The access token has been revoked.');
		expectRefusal(await token(auto.base, refreshBody(s.refresh_token)), 400, 'invalid_grant', 'The session has been ended. Please sign in again.');
	});

	it.each([
		{ what: 'an unknown token', body: refreshBody(freshPkce().challenge), status: 400, error: 'invalid_grant', description: 'The refresh token is not valid. Please sign in again.' },
		{ what: 'no token', body: refreshBody('', {}), status: 400, error: 'invalid_request', description: 'The request has no refresh_token.' },
		{ what: 'another client', body: refreshBody('x', { client_id: 'someone-else' }), status: 401, error: 'invalid_client', description: 'The client is not registered with this service.' }
	])('refuse $what', async ({ body, status, error, description }) => {
		expectRefusal(await token(auto.base, body), status, error, description);
	});
});
