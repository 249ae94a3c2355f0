// The service as a process: the launcher from anywhere, its options, exit
// statuses, and what it writes (never a code, a verifier or a token).

import { afterEach, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:net';
import { copyFileSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endAllServices, endProcess, LAUNCHER, SERVICE_DIR, spawnService, startService, type Exit } from './testing/service-process.ts';
import {
	account,
	authorize,
	authorizeQuery,
	callbackOf,
	claimsOf,
	codeExchange,
	control,
	freshPkce,
	refreshBody,
	send,
	signIn,
	token
} from './testing/oauth-client.ts';

const cleanups: (() => void)[] = [];
afterEach(async () => {
	for (const c of cleanups.splice(0).reverse()) c();
	await endAllServices();
});

function within<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
	return Promise.race([promise, new Promise<T>((_, reject) => setTimeout(() => reject(new Error(`${what} did not happen within ${ms} ms`)), ms))]);
}

function scratch(): string {
	const dir = mkdtempSync(join(tmpdir(), 'dev-auth-'));
	cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
	return dir;
}

describe('command line', () => {
	it.each([
		{ how: 'through a symlink, from another folder', setup: (dir: string) => {
			symlinkSync(LAUNCHER, join(dir, 'auth'));
			return { command: join(dir, 'auth'), env: process.env };
		} },
		{ how: 'as a copy that names the sources', setup: (dir: string) => {
			copyFileSync(LAUNCHER, join(dir, 'veloran-dev-auth'));
			return { command: join(dir, 'veloran-dev-auth'), env: { ...process.env, VELORAN_DEV_AUTH_DIR: SERVICE_DIR } };
		} }
	])('starts $how', async ({ setup }) => {
		const dir = scratch();
		const { command, env } = setup(dir);
		const proc = spawnService(['--port', '0', '--auto-approve'], { command, cwd: dir, env });
		const port = await proc.listening();
		expect((await signIn(`http://127.0.0.1:${port}`)).token_type).toBe('Bearer');
	});

	it('prints its usage for --help', async () => {
		const proc = spawnService(['--help']);
		expect(await within(proc.exited, 45_000, 'exit')).toEqual({ code: 0, signal: null });
		expect(proc.stdout()).toMatch(/^usage: veloran-dev-auth \[options\]/);
		expect(proc.stdout()).toContain('--auto-approve');
	});

	it.each([
		{ args: ['--port', '70000'], says: 'bad value for --port: 70000' },
		{ args: ['--access-ttl', '0'], says: 'bad value for --access-ttl: 0' },
		{ args: ['--user', 'nobody'], says: 'bad value for --user: nobody' },
		{ args: ['--approve'], says: 'unknown argument --approve' }
	])('refuses $args with status 2', async ({ args, says }) => {
		const proc = spawnService(args);
		expect(await within(proc.exited, 45_000, 'exit')).toEqual({ code: 2, signal: null });
		expect(proc.stderr()).toContain(says);
		expect(proc.stderr()).toContain('usage: veloran-dev-auth');
	});

	it('reports a taken port with status 3 and stops with status 0 on SIGTERM', async () => {
		const holder: Server = await new Promise((resolve) => {
			const s = createServer();
			s.listen(0, '127.0.0.1', () => resolve(s));
		});
		cleanups.push(() => holder.close());
		const port = (holder.address() as { port: number }).port;
		const taken = spawnService(['--port', String(port)]);
		expect(await within(taken.exited, 45_000, 'exit')).toEqual({ code: 3, signal: null });
		expect(taken.stderr()).toContain(`port ${port} on 127.0.0.1 is already in use`);

		const { proc } = await startService();
		await endProcess(proc.pid);
		const exit: Exit = await proc.exited;
		expect(exit).toEqual({ code: 0, signal: null });
		expect(proc.stderr()).toContain('stopping: SIGTERM');
	});

	it('signs in the client, redirect URI and person it was given', async () => {
		const { base } = await startService([
			'--auto-approve',
			'--client-id', 'cockpit-staging-0123456789abcdef',
			'--redirect-uri', 'http://127.0.0.1:9/callback',
			'--user', 'ada.lovelace@example.org',
			'--access-ttl', '120'
		]);
		const pkce = freshPkce();
		const mine = { client_id: 'cockpit-staging-0123456789abcdef', redirect_uri: 'http://127.0.0.1:9/callback' };
		expect((await authorize(base, authorizeQuery(pkce))).status).toBe(400);
		const a = await authorize(base, authorizeQuery(pkce, mine));
		expect(a.status).toBe(302);
		const location = new URL(a.headers.get('location')!);
		expect(`${location.origin}${location.pathname}`).toBe('http://127.0.0.1:9/callback');
		const t = await token(base, codeExchange(location.searchParams.get('code')!, pkce.verifier, mine));
		expect(t.status).toBe(200);
		expect(t.json.expires_in).toBe(120);
		expect(claimsOf(t.json.access_token)).toMatchObject({ email: 'ada.lovelace@example.org', given_name: 'Ada', family_name: 'Lovelace' });
		expect((await account(base, t.json.access_token)).json).toMatchObject({ email: 'ada.lovelace@example.org', name: 'Ada Lovelace' });
	});

	it('with --deny, sends every valid request back refused', async () => {
		const { base } = await startService(['--deny']);
		const pkce = freshPkce();
		const a = await authorize(base, authorizeQuery(pkce));
		expect(Object.fromEntries(callbackOf(a.headers.get('location')))).toEqual({
			error: 'access_denied',
			error_description: 'Sign-in was declined in the browser.',
			state: pkce.state
		});
	});
});

describe('what the service writes', () => {
	it('never shows a code, a verifier, a state, a request id or a token on stderr, stdout or in the request log', async () => {
		const { proc, base } = await startService([]);
		const secrets: string[] = [];

		// On the sign-in page, approved by the person.
		const pkce = freshPkce();
		const page = await authorize(base, authorizeQuery(pkce));
		const request = /name="request" value="([^"]+)"/.exec(page.text)![1]!;
		const approved = await send(`${base}/oauth/authorize/approve`, 'POST', `request=${request}`, { 'Content-Type': 'application/x-www-form-urlencoded' });
		const code = callbackOf(approved.headers.get('location')).get('code')!;
		const first = await token(base, codeExchange(code, pkce.verifier));
		secrets.push(pkce.verifier, pkce.state, pkce.challenge, request, code, first.json.access_token, first.json.refresh_token);

		// Approved at once, refreshed, refused in several ways.
		await control(base, '/dev/authorize', { decision: 'approve' });
		const s = await signIn(base);
		const r = await token(base, refreshBody(s.refresh_token));
		secrets.push(s.code, s.verifier, s.state, s.access_token, s.refresh_token, r.json.access_token, r.json.refresh_token);
		await token(base, refreshBody(s.refresh_token));
		await token(base, codeExchange(s.code, s.verifier));
		await token(base, codeExchange(code, 'x'.repeat(50)));
		await account(base, s.access_token);
		await account(base, `${r.json.access_token}x`);

		const log = JSON.stringify((await control(base, '/dev/requests')).json);
		await endProcess(proc.pid);
		await proc.exited;
		const written = `${proc.stderr()}\n${proc.stdout()}`;
		expect(written).toContain('POST /oauth/token (refresh_token) → 400 invalid_grant');
		expect(log).toContain('"grant":"authorization_code"');
		for (const secret of secrets) {
			expect(secret.length).toBeGreaterThan(15);
			expect(written.includes(secret), `stderr shows ${secret}`).toBe(false);
			expect(log.includes(secret), `the request log shows ${secret}`).toBe(false);
		}
	});
});
