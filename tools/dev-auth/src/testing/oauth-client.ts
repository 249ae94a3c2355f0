// A client for tests that speaks to the service the way the cockpit's page
// does: the authorization URL with its parameters in the page's order, JSON
// bodies at the token endpoint, a bearer token at the account API. PKCE is
// computed here on its own, not with the service's code.

import { createHash, randomBytes } from 'node:crypto';

export const CLIENT_ID = 'veloran-cockpit-development-0001';
export const REDIRECT_URI = 'veloran://callback';
export const SCOPES = 'openid email profile offline_access';

export function base64Url(bytes: Buffer): string {
	return bytes.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function challengeFor(verifier: string): string {
	return base64Url(createHash('sha256').update(verifier, 'utf8').digest());
}

/** A 64-character verifier and a 32-character state, as the page makes them. */
export function freshPkce(): { verifier: string; challenge: string; state: string } {
	const verifier = base64Url(randomBytes(64)).slice(0, 64);
	return { verifier, challenge: challengeFor(verifier), state: base64Url(randomBytes(32)).slice(0, 32) };
}

export type Query = Record<string, string | null>;

/** The page's query; a member set to null is left out, others replace or add parameters. */
export function authorizeQuery(pkce: { challenge: string; state: string }, changes: Query = {}): URLSearchParams {
	const params: Query = {
		client_id: CLIENT_ID,
		response_type: 'code',
		redirect_uri: REDIRECT_URI,
		scope: SCOPES,
		state: pkce.state,
		code_challenge: pkce.challenge,
		code_challenge_method: 'S256',
		...changes
	};
	const query = new URLSearchParams();
	for (const [name, value] of Object.entries(params)) if (value !== null) query.set(name, value);
	return query;
}

export interface Answer {
	status: number;
	headers: Headers;
	text: string;
	/** The parsed body, or undefined when it is not JSON. */
	json: any;
}

async function answer(response: Response): Promise<Answer> {
	const text = await response.text();
	let json: unknown;
	try {
		json = JSON.parse(text);
	} catch {
		json = undefined;
	}
	return { status: response.status, headers: response.headers, text, json };
}

export async function get(url: string, headers: Record<string, string> = {}): Promise<Answer> {
	return answer(await fetch(url, { headers, redirect: 'manual' }));
}

export async function send(url: string, method: string, body: string | undefined, headers: Record<string, string> = {}): Promise<Answer> {
	return answer(await fetch(url, { method, body, headers, redirect: 'manual' }));
}

/** The query of the callback URL the browser is sent to. */
export function callbackOf(location: string | null): URLSearchParams {
	if (location === null) throw new Error('no Location header');
	const [target, query = ''] = location.split('?', 2) as [string, string?];
	if (target !== REDIRECT_URI) throw new Error(`redirected to ${target}, not ${REDIRECT_URI}`);
	return new URLSearchParams(query);
}

export function authorize(base: string, query: URLSearchParams): Promise<Answer> {
	return get(`${base}/oauth/authorize?${query.toString()}`);
}

export function token(base: string, body: unknown, contentType = 'application/json'): Promise<Answer> {
	const text = typeof body === 'string' ? body : JSON.stringify(body);
	return send(`${base}/oauth/token`, 'POST', text, { 'Content-Type': contentType });
}

export function account(base: string, accessToken?: string): Promise<Answer> {
	return get(`${base}/api/account/me`, accessToken === undefined ? {} : { Authorization: `Bearer ${accessToken}` });
}

export function control(base: string, path: string, body?: unknown, method = body === undefined ? 'GET' : 'POST'): Promise<Answer> {
	return send(`${base}${path}`, method, body === undefined ? undefined : JSON.stringify(body), { 'Content-Type': 'application/json' });
}

/** An approved authorization request (the service must approve at once): the code and what it was made with. */
export async function approvedCode(base: string): Promise<{ code: string; verifier: string; state: string }> {
	const pkce = freshPkce();
	const a = await authorize(base, authorizeQuery(pkce));
	if (a.status !== 302) throw new Error(`authorization answered ${a.status}: ${a.text}`);
	const callback = callbackOf(a.headers.get('location'));
	if (callback.get('state') !== pkce.state) throw new Error('state not returned');
	return { code: callback.get('code')!, verifier: pkce.verifier, state: pkce.state };
}

export function codeExchange(code: string, verifier: string, changes: Record<string, unknown> = {}): Record<string, unknown> {
	return { grant_type: 'authorization_code', code, redirect_uri: REDIRECT_URI, client_id: CLIENT_ID, code_verifier: verifier, ...changes };
}

export function refreshBody(refreshToken: string, changes: Record<string, unknown> = {}): Record<string, unknown> {
	return { grant_type: 'refresh_token', refresh_token: refreshToken, client_id: CLIENT_ID, ...changes };
}

export interface Tokens {
	access_token: string;
	refresh_token: string;
	expires_in: number;
	token_type: string;
}

/** A whole sign-in: authorization, then the code exchange. */
export async function signIn(base: string): Promise<Tokens & { code: string; verifier: string; state: string }> {
	const approved = await approvedCode(base);
	const t = await token(base, codeExchange(approved.code, approved.verifier));
	if (t.status !== 200) throw new Error(`code exchange answered ${t.status}: ${t.text}`);
	return { ...(t.json as Tokens), ...approved };
}

/** The claims of a JWT, read without checking it. */
export function claimsOf(jwt: string): Record<string, unknown> {
	return JSON.parse(Buffer.from(jwt.split('.')[1]!, 'base64url').toString('utf8'));
}

/** The visible text of an HTML page, tags removed and character references undone, spaces collapsed. */
export function pageText(html: string): string {
	return html
		.replace(/<style[\s\S]*?<\/style>/g, '')
		.replace(/<[^>]*>/g, ' ')
		.replace(/&#(\d+);/g, (_, n: string) => String.fromCharCode(Number(n)))
		.replace(/&amp;/g, '&')
		.replace(/\s+/g, ' ')
		.trim();
}
