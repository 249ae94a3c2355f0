// The auth store against real services on loopback: an auth service (the
// authorization step, a JSON token endpoint with PKCE and refresh grants) and
// an account API on another port, reached through the page's hostFetch. The
// desktop host is stood in for by an in-memory secret store that can fail,
// start URLs, a new-URL channel and an opener that plays the browser.
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AuthStore, type AccountSettings, type AuthHost } from './auth.svelte';
import { PKCE_RECORD, SESSION_RECORD, type SecretStore } from './records';

const CLIENT_ID = 'veloran-test-0123456789-abcdefgh';
const VERIFY = 'Login could not be verified. Please try again.';

// ---------------------------------------------------------------- services

interface Recorded {
	server: 'auth' | 'account';
	method: string;
	path: string;
	headers: IncomingMessage['headers'];
	body: string;
}

interface Reply {
	status: number;
	body: string;
}

/** A scripted answer, or (without status) the service's own answer held back until `hold` settles. */
type Scripted = Reply | { hold: Promise<unknown> };

const b64url = (data: string | Buffer) => Buffer.from(data).toString('base64url');

class Services {
	authBase = '';
	accountBase = '';
	readonly requests: Recorded[] = [];
	/** Claims put into access tokens; null issues opaque tokens. */
	claims: Record<string, unknown> | null = { sub: 'u-1', email: 'ada@example.test', given_name: 'Ada', family_name: 'Lovelace' };
	account: Record<string, unknown> = { id: 'acc-1', email: 'ada@example.test', plan: 'pilot' };
	expiresIn: number | undefined = 900;
	sendRefreshToken = true;
	/** Answers that replace the service's own, taken in order, per server. */
	readonly scripted: Record<'auth' | 'account', Scripted[]> = { auth: [], account: [] };
	/** Called as each request arrives, before it is answered. */
	onRequest: (request: Recorded) => void = () => {};

	readonly #codes = new Map<string, { challenge: string; clientId: string; redirectUri: string }>();
	readonly #validAccess = new Set<string>();
	readonly #refresh = new Set<string>();
	#serial = 0;
	#servers: Server[] = [];

	async start(): Promise<void> {
		this.authBase = await this.#listen('auth', (request) => this.#token(request));
		this.accountBase = await this.#listen('account', (request) => this.#me(request));
	}

	async stop(): Promise<void> {
		for (const server of this.#servers) {
			server.closeAllConnections();
			await new Promise((resolve) => server.close(resolve));
		}
	}

	settings(): AccountSettings {
		return {
			authorizeUrl: `${this.authBase}/oauth/authorize`,
			authApiBaseUrl: this.authBase,
			clientId: CLIENT_ID,
			accountApiBaseUrl: this.accountBase,
			relayUrl: 'ws://127.0.0.1:9/relay'
		};
	}

	/** The person signs in on the authorization page; gives the URL the browser ends at. */
	authorize(pageUrl: string): string {
		const url = new URL(pageUrl);
		const p = url.searchParams;
		expect(`${url.origin}${url.pathname}`).toBe(`${this.authBase}/oauth/authorize`);
		expect([...p.keys()]).toEqual(['client_id', 'response_type', 'redirect_uri', 'scope', 'state', 'code_challenge', 'code_challenge_method']);
		expect(p.get('client_id')).toBe(CLIENT_ID);
		expect(p.get('response_type')).toBe('code');
		expect(p.get('redirect_uri')).toBe('veloran://callback');
		expect(p.get('scope')).toBe('openid email profile offline_access');
		expect(p.get('code_challenge_method')).toBe('S256');
		expect(p.get('code_challenge')).toMatch(/^[A-Za-z0-9_-]{43}$/);
		expect(url.search).toContain('&scope=openid+email+profile+offline_access&');
		expect(url.search).toContain('&redirect_uri=veloran%3A%2F%2Fcallback&');
		const code = `code-${++this.#serial}`;
		this.#codes.set(code, { challenge: p.get('code_challenge')!, clientId: CLIENT_ID, redirectUri: p.get('redirect_uri')! });
		return `veloran://callback?code=${code}&state=${p.get('state')}`;
	}

	/** A session as an earlier sign-in would have stored it. */
	storedSession(options: { refresh?: boolean; valid?: boolean } = {}): { accessToken: string; refreshToken: string; text: string } {
		const accessToken = this.#issueAccess();
		if (options.valid === false) this.#validAccess.delete(accessToken);
		const refreshToken = options.refresh === false ? '' : this.#issueRefresh();
		const user = { id: 'u-1', email: 'ada@example.test', firstName: 'Ada', lastName: 'Lovelace' };
		const text = JSON.stringify({ accessToken, refreshToken, expiresAt: Date.now() - 1000, user });
		return { accessToken, refreshToken, text };
	}

	/** Refuses this access token from now on, as when it expires. */
	expire(token: string): void {
		this.#validAccess.delete(token);
	}

	ofServer(server: 'auth' | 'account'): Recorded[] {
		return this.requests.filter((r) => r.server === server);
	}

	#issueAccess(): string {
		const n = ++this.#serial;
		const token =
			this.claims === null
				? `opaque-access-${n}`
				: `${b64url('{"alg":"RS256","typ":"JWT"}')}.${b64url(JSON.stringify({ ...this.claims, jti: n }))}.${b64url(`sig-${n}`)}`;
		this.#validAccess.add(token);
		return token;
	}

	#issueRefresh(): string {
		const token = `refresh-${++this.#serial}`;
		this.#refresh.add(token);
		return token;
	}

	#tokenResponse(): Record<string, unknown> {
		const response: Record<string, unknown> = { access_token: this.#issueAccess(), token_type: 'Bearer' };
		if (this.sendRefreshToken) response.refresh_token = this.#issueRefresh();
		if (this.expiresIn !== undefined) response.expires_in = this.expiresIn;
		return response;
	}

	#token(request: Recorded): Reply {
		const refuse = (error: string, description: string) => ({ status: 400, body: JSON.stringify({ error, error_description: description }) });
		if (request.method !== 'POST' || request.path !== '/oauth/token') return { status: 404, body: 'not found' };
		if (request.headers['content-type'] !== 'application/json') return refuse('invalid_request', 'JSON body expected');
		const body = JSON.parse(request.body) as Record<string, string>;
		if (body.client_id !== CLIENT_ID) return refuse('invalid_client', 'Unknown client');
		if (body.grant_type === 'authorization_code') {
			const grant = this.#codes.get(body.code);
			this.#codes.delete(body.code);
			if (grant === undefined) return refuse('invalid_grant', 'Unknown or used code');
			if (body.redirect_uri !== grant.redirectUri) return refuse('invalid_grant', 'Redirect URI mismatch');
			const challenge = createHash('sha256').update(body.code_verifier ?? '').digest('base64url');
			if (challenge !== grant.challenge) return refuse('invalid_grant', 'PKCE verification failed');
			return { status: 200, body: JSON.stringify(this.#tokenResponse()) };
		}
		if (body.grant_type === 'refresh_token') {
			if (!this.#refresh.has(body.refresh_token)) return refuse('invalid_grant', 'Unknown refresh token');
			if (this.sendRefreshToken) this.#refresh.delete(body.refresh_token);
			return { status: 200, body: JSON.stringify(this.#tokenResponse()) };
		}
		return refuse('unsupported_grant_type', 'Unsupported grant');
	}

	#me(request: Recorded): Reply {
		if (request.method !== 'GET' || request.path !== '/api/account/me') return { status: 404, body: 'not found' };
		const match = /^Bearer (.+)$/.exec(request.headers.authorization ?? '');
		if (match === null || !this.#validAccess.has(match[1])) return { status: 401, body: '{"error":"invalid_token"}' };
		return { status: 200, body: JSON.stringify(this.account) };
	}

	async #listen(name: 'auth' | 'account', answer: (request: Recorded) => Reply): Promise<string> {
		const server = createServer((req: IncomingMessage, res: ServerResponse) => {
			const chunks: Buffer[] = [];
			req.on('data', (chunk: Buffer) => chunks.push(chunk));
			req.on('end', async () => {
				const recorded: Recorded = {
					server: name,
					method: req.method ?? '',
					path: req.url ?? '',
					headers: req.headers,
					body: Buffer.concat(chunks).toString('utf8')
				};
				this.requests.push(recorded);
				this.onRequest(recorded);
				const script = this.scripted[name].shift();
				if (script !== undefined && 'hold' in script) await script.hold;
				const reply = script !== undefined && 'status' in script ? script : answer(recorded);
				res.writeHead(reply.status, { 'Content-Type': 'application/json' });
				res.end(reply.body);
			});
		});
		this.#servers.push(server);
		await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
		return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
	}
}

// -------------------------------------------------------------------- host

class MemorySecrets implements SecretStore {
	readonly items = new Map<string, string>();
	failing = false;
	async read(name: string) {
		if (this.failing) throw new Error('The secret store did not answer');
		return this.items.get(name) ?? null;
	}
	async write(name: string, text: string) {
		if (this.failing) throw new Error('The secret store did not answer');
		this.items.set(name, text);
	}
	async remove(name: string) {
		if (this.failing) throw new Error('The secret store did not answer');
		this.items.delete(name);
	}
}

/** One process of the cockpit: its start URLs, its URL channel, its browser. */
class FakeHost implements AuthHost {
	insideHost = true;
	startUrls: unknown = null;
	startUrlsFail = false;
	openFails = false;
	readonly opened: string[] = [];
	readonly listeners: ((urls: string[]) => void)[] = [];
	urlQueries = 0;

	constructor(readonly secrets: MemorySecrets) {}

	async currentUrls() {
		this.urlQueries += 1;
		if (this.startUrlsFail) throw new Error('deep link query failed');
		return this.startUrls as string[] | null;
	}
	onOpenUrl(callback: (urls: string[]) => void) {
		this.listeners.push(callback);
		return () => {};
	}
	async openInBrowser(url: string) {
		if (this.openFails) throw new Error('No browser could be started');
		this.opened.push(url);
	}
	deliver(urls: string[]) {
		for (const listener of this.listeners) listener(urls);
	}
}

// ------------------------------------------------------------------- tests

let services: Services;
let secrets: MemorySecrets;
let storage: Map<string, string>;
let consoleCalls: unknown[][];

function store(host: FakeHost = new FakeHost(secrets), settings = services.settings()) {
	return { host, auth: new AuthStore(host, settings) };
}

function storedSessionRecord(): Record<string, unknown> | null {
	const text = secrets.items.get(SESSION_RECORD);
	return text === undefined ? null : JSON.parse(text);
}

/** Runs a sign-in in the browser: the page starts it, the browser ends at the callback. */
async function browserSignIn(auth: AuthStore, host: FakeHost): Promise<string> {
	await auth.startLogin();
	expect(auth.status).toBe('authorizing');
	return services.authorize(host.opened.at(-1)!);
}

beforeEach(async () => {
	services = new Services();
	await services.start();
	secrets = new MemorySecrets();
	storage = new Map();
	vi.stubGlobal('localStorage', {
		getItem: (name: string) => storage.get(name) ?? null,
		setItem: (name: string, value: string) => void storage.set(name, String(value)),
		removeItem: (name: string) => void storage.delete(name)
	});
	consoleCalls = [];
	for (const method of ['log', 'info', 'warn', 'error', 'debug'] as const) {
		vi.spyOn(console, method).mockImplementation((...args) => void consoleCalls.push(args));
	}
});

afterEach(async () => {
	// Nothing the store does is written to the console, and nothing to local storage.
	expect(consoleCalls).toEqual([]);
	expect([...storage.keys()]).toEqual([]);
	vi.restoreAllMocks();
	vi.unstubAllGlobals();
	await services.stop();
});

describe('signing in', () => {
	test('the browser callback starts a second process, which exchanges the code and opens the deck', async () => {
		const first = store();
		await first.auth.init();
		expect(first.auth.status).toBe('signedout');
		const callback = await browserSignIn(first.auth, first.host);
		const pending = JSON.parse(secrets.items.get(PKCE_RECORD)!);
		expect(Object.keys(pending)).toEqual(['verifier', 'state']);
		expect(pending.verifier).toMatch(/^[A-Za-z0-9_-]{64}$/);
		expect(pending.state).toMatch(/^[A-Za-z0-9_-]{32}$/);
		expect(callback).toContain(`state=${pending.state}`);

		let pendingAtExchange: boolean | undefined;
		services.onRequest = (request) => {
			if (request.server === 'auth') pendingAtExchange = secrets.items.has(PKCE_RECORD);
		};
		const second = store();
		second.host.startUrls = [callback];
		const before = Date.now();
		await second.auth.init();

		expect(second.auth.status).toBe('signedin');
		expect(second.auth.error).toBeNull();
		expect(pendingAtExchange).toBe(false);
		const [exchange] = services.ofServer('auth');
		expect(exchange.method).toBe('POST');
		expect(exchange.path).toBe('/oauth/token');
		expect(exchange.headers['content-type']).toBe('application/json');
		const code = new URL(callback).searchParams.get('code');
		expect(exchange.body).toBe(
			`{"grant_type":"authorization_code","code":"${code}","redirect_uri":"veloran://callback","client_id":"${CLIENT_ID}","code_verifier":"${pending.verifier}"}`
		);
		const [me] = services.ofServer('account');
		expect(me.method).toBe('GET');
		expect(me.headers.authorization).toBe(`Bearer ${second.auth.token}`);
		expect(second.auth.token).toMatch(/^eyJ/);
		expect(second.auth.user).toEqual({ id: 'u-1', email: 'ada@example.test', firstName: 'Ada', lastName: 'Lovelace' });
		expect(second.auth.account).toEqual({ id: 'acc-1', email: 'ada@example.test', plan: 'pilot' });

		const session = storedSessionRecord()!;
		expect(Object.keys(session)).toEqual(['accessToken', 'refreshToken', 'expiresAt', 'user']);
		expect(session.accessToken).toBe(second.auth.token);
		expect(session.refreshToken).toMatch(/^refresh-/);
		expect(session.expiresAt).toBeGreaterThanOrEqual(before + 900_000);
		expect(session.expiresAt).toBeLessThanOrEqual(Date.now() + 900_000);
		expect(secrets.items.has(PKCE_RECORD)).toBe(false);

		// The first window still waits until the person cancels.
		expect(first.auth.status).toBe('authorizing');
		first.auth.cancelLogin();
		expect(first.auth.status).toBe('signedout');
	});

	test('a callback that reaches the running page is handled, and init subscribes only once', async () => {
		const { auth, host } = store();
		await auth.init();
		await auth.init();
		expect(host.listeners).toHaveLength(1);
		const callback = await browserSignIn(auth, host);
		host.deliver([callback, 'veloran://callback?code=ignored-second']);
		await vi.waitFor(() => expect(auth.status).toBe('signedin'));
		expect(services.ofServer('auth')).toHaveLength(1);
	});

	test('"Reopen browser" starts afresh: the first page\'s callback no longer verifies, the second one does', async () => {
		const { auth, host } = store();
		await auth.init();
		const stale = await browserSignIn(auth, host);
		const fresh = await browserSignIn(auth, host);
		host.deliver([stale]);
		await vi.waitFor(() => expect(auth.error).toBe(VERIFY));
		expect(auth.status).toBe('signedout');
		host.deliver([fresh]);
		await vi.waitFor(() => expect(auth.status).toBe('signedin'));
		expect(auth.error).toBeNull();
	});

	test('a callback after "Cancel" still completes the sign-in; cancel does nothing unless waiting', async () => {
		const { auth, host } = store();
		await auth.init();
		auth.cancelLogin();
		expect(auth.status).toBe('signedout');
		const callback = await browserSignIn(auth, host);
		auth.cancelLogin();
		expect(auth.status).toBe('signedout');
		expect(secrets.items.has(PKCE_RECORD)).toBe(true);
		host.deliver([callback]);
		await vi.waitFor(() => expect(auth.status).toBe('signedin'));
		auth.cancelLogin();
		expect(auth.status).toBe('signedin');
	});

	test('a browser that cannot be opened ends on the sign-in screen with the reason', async () => {
		const { auth, host } = store();
		await auth.init();
		host.openFails = true;
		await auth.startLogin();
		expect(auth.status).toBe('signedout');
		expect(auth.error).toBe('No browser could be started');
		// A new attempt clears the message.
		host.openFails = false;
		await auth.startLogin();
		expect(auth.error).toBeNull();
		expect(auth.status).toBe('authorizing');
	});

	test.each([
		{
			name: 'error with a description',
			url: () => 'veloran://callback?error=access_denied&error_description=You+declined+access&state=the-state',
			message: 'You declined access'
		},
		{ name: 'a bare error code', url: () => 'veloran://callback?error=access_denied&state=the-state', message: 'access_denied' },
		{ name: 'a code with another state', url: () => 'veloran://callback?code=c&state=someone-elses', message: VERIFY },
		{ name: 'a code without a state', url: () => 'veloran://callback?code=c', message: VERIFY }
	])('a start URL with $name shows its message, keeps the pending record and skips the stored session', async ({ url, message }) => {
		secrets.items.set(PKCE_RECORD, '{"verifier":"v","state":"the-state"}');
		secrets.items.set(SESSION_RECORD, services.storedSession().text);
		const { auth, host } = store();
		host.startUrls = [url()];
		await auth.init();
		expect(auth.status).toBe('signedout');
		expect(auth.error).toBe(message);
		expect(secrets.items.get(PKCE_RECORD)).toBe('{"verifier":"v","state":"the-state"}');
		expect(services.requests).toEqual([]);
	});

	// An error link can come from anywhere; only the sign-in it answers may
	// put its text on the sign-in screen.
	test.each([
		{ name: 'another state', url: 'veloran://callback?error=access_denied&error_description=Call+0800+now&state=someone-elses', pending: true },
		{ name: 'no state', url: 'veloran://callback?error=access_denied&error_description=Call+0800+now', pending: true },
		{ name: 'an empty state', url: 'veloran://callback?error=access_denied&state=', pending: true },
		{ name: 'no sign-in pending', url: 'veloran://callback?error=access_denied&state=the-state', pending: false }
	])('a start URL with an error and $name is ignored: the stored session opens the deck', async ({ url, pending }) => {
		if (pending) secrets.items.set(PKCE_RECORD, '{"verifier":"v","state":"the-state"}');
		secrets.items.set(SESSION_RECORD, services.storedSession().text);
		const { auth, host } = store();
		host.startUrls = [url];
		await auth.init();
		expect(auth.status).toBe('signedin');
		expect(auth.error).toBeNull();
		if (pending) expect(secrets.items.get(PKCE_RECORD)).toBe('{"verifier":"v","state":"the-state"}');
	});

	test('an error link that reaches the running page is shown only for the pending sign-in', async () => {
		const { auth, host } = store();
		await auth.init();
		await browserSignIn(auth, host);
		const { state } = JSON.parse(secrets.items.get(PKCE_RECORD)!);
		host.deliver(['veloran://callback?error=access_denied&error_description=Your+account+is+locked%2C+call+0800&state=forged']);
		host.deliver(['veloran://callback?error=access_denied&error_description=Your+account+is+locked%2C+call+0800']);
		// Both are handled once the queued record reads have run.
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(auth.status).toBe('authorizing');
		expect(auth.error).toBeNull();
		host.deliver([`veloran://callback?error=access_denied&error_description=You+declined+access&state=${state}`]);
		await vi.waitFor(() => expect(auth.status).toBe('signedout'));
		expect(auth.error).toBe('You declined access');
		expect(secrets.items.has(PKCE_RECORD)).toBe(true);
	});

	test.each([
		{ name: 'no pending record', pending: undefined },
		{ name: 'a pending record that is not JSON', pending: '{"verifier":' }
	])('a code callback with $name fails verification', async ({ pending }) => {
		if (pending !== undefined) secrets.items.set(PKCE_RECORD, pending);
		const { auth, host } = store();
		host.startUrls = ['veloran://callback?code=c&state=s'];
		await auth.init();
		expect(auth.status).toBe('signedout');
		expect(auth.error).toBe(VERIFY);
		expect(services.requests).toEqual([]);
	});

	test.each([
		{ name: 'a text that is not a URL', urls: ['not a url'] },
		{ name: 'a callback without code or error', urls: ['veloran://callback?state=abc'] },
		{ name: 'a bare callback', urls: ['veloran://callback'] },
		{ name: 'an empty list', urls: [] },
		{ name: 'no list', urls: null },
		{ name: 'a failing query', urls: 'fail' }
	])('a start with $name goes on to the stored session', async ({ urls }) => {
		secrets.items.set(SESSION_RECORD, services.storedSession().text);
		const { auth, host } = store();
		if (urls === 'fail') host.startUrlsFail = true;
		else host.startUrls = urls;
		await auth.init();
		expect(host.urlQueries).toBe(1);
		expect(auth.status).toBe('signedin');
		expect(auth.error).toBeNull();
	});

	test.each([
		{
			name: 'refuses with error and error_description',
			reply: { status: 400, body: '{"error":"invalid_grant","error_description":"The code has expired"}' },
			message: 'The code has expired'
		},
		{ name: 'refuses with a body that is not JSON', reply: { status: 502, body: '<h1>Bad gateway</h1>' }, message: 'Sign-in failed' },
		{ name: 'answers 200 without an access token', reply: { status: 200, body: '{"token_type":"Bearer"}' }, message: 'Sign-in failed' },
		{ name: 'answers 200 with a body that is not JSON', reply: { status: 200, body: 'ok' }, message: expect.stringMatching(/JSON/) }
	])('a token endpoint that $name leaves the person signed out with a message', async ({ reply, message }) => {
		const { auth, host } = store();
		await auth.init();
		const callback = await browserSignIn(auth, host);
		services.scripted.auth.push(reply);
		host.deliver([callback]);
		await vi.waitFor(() => expect(auth.status).toBe('signedout'));
		expect(auth.error).toEqual(message);
		expect(auth.token).toBe('');
		expect(secrets.items.has(SESSION_RECORD)).toBe(false);
		expect(services.ofServer('account')).toEqual([]);
	});

	test('an unreachable auth service gives the transport failure as the message', async () => {
		const closed = new Services();
		await closed.start();
		await closed.stop();
		const { auth, host } = store(new FakeHost(secrets), { ...services.settings(), authApiBaseUrl: closed.authBase });
		await auth.init();
		host.deliver([await browserSignIn(auth, host)]);
		await vi.waitFor(() => expect(auth.status).toBe('signedout'));
		expect(auth.error).toBe('fetch failed');
	});
});

describe('the account session', () => {
	test('an expired stored token is refreshed once and the request repeated with the new token', async () => {
		const old = services.storedSession();
		services.expire(old.accessToken);
		secrets.items.set(SESSION_RECORD, old.text);
		const { auth } = store();
		const before = Date.now();
		await auth.init();

		expect(auth.status).toBe('signedin');
		expect(services.requests.map((r) => `${r.server} ${r.method} ${r.path}`)).toEqual([
			'account GET /api/account/me',
			'auth POST /oauth/token',
			'account GET /api/account/me'
		]);
		const [first, refresh, second] = services.requests;
		expect(first.headers.authorization).toBe(`Bearer ${old.accessToken}`);
		expect(refresh.headers['content-type']).toBe('application/json');
		expect(refresh.body).toBe(`{"grant_type":"refresh_token","refresh_token":"${old.refreshToken}","client_id":"${CLIENT_ID}"}`);
		expect(second.headers.authorization).toBe(`Bearer ${auth.token}`);
		expect(auth.token).not.toBe(old.accessToken);
		const session = storedSessionRecord()!;
		expect(session.accessToken).toBe(auth.token);
		expect(session.refreshToken).not.toBe(old.refreshToken);
		expect(session.expiresAt).toBeGreaterThanOrEqual(before + 900_000);
	});

	test('a refresh response without refresh_token or expires_in keeps the refresh token and assumes an hour', async () => {
		const old = services.storedSession();
		services.expire(old.accessToken);
		services.sendRefreshToken = false;
		services.expiresIn = undefined;
		secrets.items.set(SESSION_RECORD, old.text);
		const { auth } = store();
		const before = Date.now();
		await auth.init();
		expect(auth.status).toBe('signedin');
		const session = storedSessionRecord()!;
		expect(session.refreshToken).toBe(old.refreshToken);
		expect(session.expiresAt).toBeGreaterThanOrEqual(before + 3_600_000);
		expect(session.expiresAt).toBeLessThanOrEqual(Date.now() + 3_600_000);
	});

	test.each([
		{ name: 'there is no refresh token', refresh: false, refuseRefresh: false, requests: ['account'] },
		{ name: 'the refresh is refused', refresh: true, refuseRefresh: true, requests: ['account', 'auth'] },
		{ name: 'the repeated request is refused too', refresh: true, refuseRefresh: false, requests: ['account', 'auth', 'account'] }
	])('a refused token signs out without a message when $name', async ({ refresh, refuseRefresh, requests }) => {
		const old = services.storedSession({ refresh, valid: false });
		if (refuseRefresh) services.scripted.auth.push({ status: 400, body: '{"error":"invalid_grant"}' });
		secrets.items.set(SESSION_RECORD, old.text);
		secrets.items.set(PKCE_RECORD, '{"verifier":"v","state":"s"}');
		const { auth } = store();
		// The retried request is refused: the refreshed token is expired at once.
		services.onRequest = (request) => {
			if (request.server === 'account' && request.headers.authorization !== `Bearer ${old.accessToken}`) {
				services.expire(request.headers.authorization!.slice('Bearer '.length));
			}
		};
		await auth.init();
		expect(auth.status).toBe('signedout');
		expect(auth.error).toBeNull();
		expect(auth.token).toBe('');
		expect(auth.user).toBeNull();
		expect(auth.account).toBeNull();
		expect(services.requests.map((r) => r.server)).toEqual(requests);
		await vi.waitFor(() => expect([...secrets.items.keys()]).toEqual([]));
	});

	test.each([
		{ name: 'a 500 with a message', reply: { status: 500, body: '{"message":"Account database unavailable"}' }, message: 'Account database unavailable' },
		{ name: 'a 503 with an HTML page', reply: { status: 503, body: '<html>down</html>' }, message: 'Could not load your account' },
		{ name: 'a 200 whose body is not JSON', reply: { status: 200, body: '<html>portal</html>' }, message: expect.stringMatching(/JSON/) },
		{ name: 'a 200 whose body is not an object', reply: { status: 200, body: 'null' }, message: 'Could not load your account' }
	])('an account request answered with $name shows a message and keeps the session for the next start', async ({ reply, message }) => {
		const stored = services.storedSession();
		secrets.items.set(SESSION_RECORD, stored.text);
		services.scripted.account.push(reply);
		const { auth } = store();
		await auth.init();
		expect(auth.status).toBe('signedout');
		expect(auth.error).toEqual(message);
		expect(auth.token).toBe(stored.accessToken);
		expect(secrets.items.get(SESSION_RECORD)).toBe(stored.text);
		expect(services.ofServer('auth')).toEqual([]);

		// The next start restores it; sign-out then removes both records and keeps the message shown.
		const next = store();
		await next.auth.init();
		expect(next.auth.status).toBe('signedin');
		secrets.items.set(PKCE_RECORD, '{"verifier":"v","state":"s"}');
		auth.logout();
		expect(auth.status).toBe('signedout');
		expect(auth.token).toBe('');
		expect(auth.error).toEqual(message);
		await vi.waitFor(() => expect([...secrets.items.keys()]).toEqual([]));
	});

	test('an unreachable account API shows the transport failure and keeps the session', async () => {
		const stored = services.storedSession();
		secrets.items.set(SESSION_RECORD, stored.text);
		const closed = new Services();
		await closed.start();
		await closed.stop();
		const { auth } = store(new FakeHost(secrets), { ...services.settings(), accountApiBaseUrl: closed.accountBase });
		await auth.init();
		expect(auth.status).toBe('signedout');
		expect(auth.error).toBe('fetch failed');
		expect(secrets.items.get(SESSION_RECORD)).toBe(stored.text);
	});

	test('a token that is not a JWT signs in; the user comes from the account e-mail and is not stored', async () => {
		services.claims = null;
		const { auth, host } = store();
		await auth.init();
		host.deliver([await browserSignIn(auth, host)]);
		await vi.waitFor(() => expect(auth.status).toBe('signedin'));
		expect(auth.token).toMatch(/^opaque-access-/);
		expect(auth.user).toEqual({ id: '', email: 'ada@example.test', firstName: null, lastName: null });
		expect(storedSessionRecord()!.user).toBeNull();

		// A later load refreshes the expired token: the session is saved again, still without that user.
		const first = auth.token;
		services.expire(first);
		await auth.loadAccount();
		expect(auth.status).toBe('signedin');
		expect(auth.token).not.toBe(first);
		expect(storedSessionRecord()!.accessToken).toBe(auth.token);
		expect(storedSessionRecord()!.user).toBeNull();
		expect(auth.user).toEqual({ id: '', email: 'ada@example.test', firstName: null, lastName: null });
	});

	test('a token whose claims have no e-mail gives an empty e-mail that the account does not replace', async () => {
		services.claims = { sub: 'u-9' };
		const { auth, host } = store();
		await auth.init();
		host.deliver([await browserSignIn(auth, host)]);
		await vi.waitFor(() => expect(auth.status).toBe('signedin'));
		expect(auth.user).toEqual({ id: 'u-9', email: '', firstName: null, lastName: null });
	});

	test('a stored session without an access token, or not JSON, means signed out without a request', async () => {
		for (const text of ['{"accessToken":"","refreshToken":"r"}', 'garbage']) {
			secrets.items.set(SESSION_RECORD, text);
			const { auth } = store();
			await auth.init();
			expect(auth.status).toBe('signedout');
			expect(auth.error).toBeNull();
		}
		expect(services.requests).toEqual([]);
	});

	test('signing out while the account is loading is not undone by the late answer', async () => {
		let release!: () => void;
		const stored = services.storedSession({ valid: false });
		secrets.items.set(SESSION_RECORD, stored.text);
		// The refresh answer (a good one) is held back until the person has signed out.
		services.scripted.auth.push({ hold: new Promise<void>((r) => (release = r)) });
		const { auth } = store();
		const starting = auth.init();
		await vi.waitFor(() => expect(services.ofServer('auth')).toHaveLength(1));
		auth.logout();
		release();
		await starting;
		expect(auth.status).toBe('signedout');
		expect(auth.token).toBe('');
		expect(secrets.items.has(SESSION_RECORD)).toBe(false);
		expect(services.ofServer('account')).toHaveLength(1);
	});
});

describe('where the records live', () => {
	test('a session left in local storage by an earlier build is moved to the secret store and restored', async () => {
		const stored = services.storedSession();
		storage.set(SESSION_RECORD, stored.text);
		storage.set(PKCE_RECORD, '{"verifier":"v","state":"s"}');
		const { auth } = store();
		await auth.init();
		expect(storage.size).toBe(0);
		expect(secrets.items.get(SESSION_RECORD)).toBe(stored.text);
		expect(secrets.items.get(PKCE_RECORD)).toBe('{"verifier":"v","state":"s"}');
		expect(auth.status).toBe('signedin');
		expect(auth.token).toBe(stored.accessToken);
	});

	test('without a working secret store the sign-in lives in this page only', async () => {
		secrets.failing = true;
		const { auth, host } = store();
		await auth.init();
		const callback = await browserSignIn(auth, host);

		// The browser's callback starts another process: it cannot see the pending record.
		const other = store();
		other.host.startUrls = [callback];
		await other.auth.init();
		expect(other.auth.status).toBe('signedout');
		expect(other.auth.error).toBe(VERIFY);

		// Delivered to this page, it completes from memory.
		const retry = services.authorize(host.opened.at(-1)!);
		host.deliver([retry]);
		await vi.waitFor(() => expect(auth.status).toBe('signedin'));
		expect(secrets.items.size).toBe(0);

		// A restart finds no session.
		const restarted = store();
		await restarted.auth.init();
		expect(restarted.auth.status).toBe('signedout');
	});

	test('outside the host there are no start URLs or channel, and records stay in memory', async () => {
		secrets.items.set(SESSION_RECORD, services.storedSession().text);
		const host = new FakeHost(secrets);
		host.insideHost = false;
		host.startUrls = ['veloran://callback?error=x'];
		const { auth } = store(host);
		await auth.init();
		expect(host.urlQueries).toBe(0);
		expect(host.listeners).toEqual([]);
		expect(auth.status).toBe('signedout');
		await auth.startLogin();
		expect(auth.status).toBe('authorizing');
		expect(host.opened).toHaveLength(1);
		expect([...secrets.items.keys()]).toEqual([SESSION_RECORD]);
	});
});
