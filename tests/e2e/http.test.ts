// The page's HTTP requests through the host, against a real server on the
// account API's address of this build.
import { existsSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { buildSettings, Cockpit, prepareInstall } from './lib/cockpit.ts';
import { fetchFromPage } from './lib/page-http.ts';
import { freePort, waitForFreePort } from './lib/processes.ts';

interface Arrival {
	method: string;
	url: string;
	headers: IncomingMessage['headers'];
	body: string;
}

const api = new URL(buildSettings.accountApiBaseUrl);
const big = 'abcdefghij'.repeat(30_000); // 300 KB, sent in pieces

async function startApi(arrivals: Arrival[]): Promise<Server> {
	await waitForFreePort(Number(api.port), 'the test API');
	const server = createServer((request, response) => {
		let body = '';
		request.on('data', (chunk) => (body += chunk));
		request.on('end', () => {
			arrivals.push({ method: request.method ?? '', url: request.url ?? '', headers: request.headers, body });
			const path = request.url ?? '';
			if (path === '/redirect') {
				response.writeHead(302, { location: '/echo?redirected=1' }).end();
			} else if (path === '/away') {
				response.writeHead(302, { location: 'https://elsewhere.example/' }).end();
			} else if (path === '/big') {
				response.writeHead(200, { 'content-type': 'text/plain' });
				for (let i = 0; i < big.length; i += 7_000) response.write(big.slice(i, i + 7_000));
				response.end();
			} else if (path === '/slow') {
				response.writeHead(200, { 'content-type': 'text/plain' });
				response.write('first part');
				// never ends by itself
			} else if (path === '/cookie/set') {
				response.writeHead(200, { 'set-cookie': 'flight=deck; Path=/; Max-Age=3600' }).end('set');
			} else {
				response.writeHead(200, { 'content-type': 'application/json' });
				response.end(JSON.stringify({ method: request.method, headers: request.headers, body }));
			}
		});
	});
	return new Promise((resolve, reject) => {
		server.once('error', reject);
		server.listen(Number(api.port), api.hostname, () => resolve(server));
	});
}

describe('HTTP through the host', () => {
	const arrivals: Arrival[] = [];
	let server: Server;
	let cockpit: Cockpit;
	const install = prepareInstall();
	const url = (path: string) => `${buildSettings.accountApiBaseUrl}${path}`;
	// The test's own request to `path`. The page may call the account API by
	// itself as well (when the session's keyring holds an earlier file's
	// sign-in), so arrivals are looked up, never taken by position.
	const arrival = (path: string) => {
		const found = arrivals.find((a) => a.url === path);
		expect(found, `a request to ${path}`).toBeDefined();
		return found!;
	};

	beforeAll(async () => {
		server = await startApi(arrivals);
		cockpit = await Cockpit.launch(install);
	});
	afterAll(async () => {
		await cockpit?.dispose();
		server?.closeAllConnections();
		server?.close();
	});

	test('sends what the page asks, less the headers that are the host’s to set', async () => {
		arrivals.length = 0;
		const response = await fetchFromPage(cockpit.session, url('/echo'), {
			method: 'POST',
			headers: [
				['Content-Type', 'application/json'],
				['X-Trace', 'deck-1'],
				['Cookie', 'stolen=1'],
				['Origin', 'https://evil.example'],
				['Host', 'evil.example'],
				['Referer', 'https://evil.example/'],
				['Sec-Fetch-Mode', 'cors'],
				['Proxy-Authorization', 'x']
			],
			body: '{"grant_type":"authorization_code"}'
		});
		expect(response).toMatchObject({ ok: true, status: 200, url: url('/echo') });
		const echo = arrival('/echo');
		expect(echo.body).toBe('{"grant_type":"authorization_code"}');
		expect(echo.headers).toMatchObject({
			'content-type': 'application/json',
			'x-trace': 'deck-1',
			origin: 'cockpit://localhost',
			'user-agent': 'Veloran/0.1.9',
			host: api.host
		});
		for (const name of ['cookie', 'referer', 'sec-fetch-mode', 'proxy-authorization']) {
			expect(echo.headers[name]).toBeUndefined();
		}
	});

	test('keeps the page’s own User-Agent and sends Content-Length 0 with an empty POST', async () => {
		arrivals.length = 0;
		await fetchFromPage(cockpit.session, url('/echo'), { method: 'POST', headers: [['User-Agent', 'deck-test']] });
		expect(arrival('/echo').headers['content-length']).toBe('0');
		expect(arrival('/echo').headers['user-agent']).toBe('deck-test');
	});

	test('follows redirects within the scope and reports the final URL', async () => {
		const response = await fetchFromPage(cockpit.session, url('/redirect'));
		expect(response).toMatchObject({ ok: true, status: 200, url: url('/echo?redirected=1') });
		const away = await fetchFromPage(cockpit.session, url('/away'));
		expect(away.ok).toBe(false);
		expect(away.error).toContain('not allowed on the configured scope');
	});

	test('reads a large body back exactly', async () => {
		const response = await fetchFromPage(cockpit.session, url('/big'));
		expect(response.status).toBe(200);
		expect(response.body?.length).toBe(big.length);
		expect(response.body === big).toBe(true);
	});

	test('refuses URLs outside the scope before anything is sent', async () => {
		arrivals.length = 0;
		const elsewhere = `http://127.0.0.1:${await freePort()}/api/account/me`;
		for (const target of [elsewhere, 'https://relay.veloran.dev/relay']) {
			const response = await fetchFromPage(cockpit.session, target);
			expect(response).toEqual({ ok: false, error: `url not allowed on the configured scope: ${target}` });
		}
		const file = await fetchFromPage(cockpit.session, 'file:///etc/passwd');
		expect(file.ok).toBe(false);
		expect(file.error).toContain('file:///etc/passwd');
		expect(arrivals.filter((a) => !a.url.startsWith('/api/account/'))).toEqual([]);
	});

	test('bad input gets a clear error and no handle leaks', async () => {
		const results = await cockpit.session.executeAsync<string[]>(
			`const [base, done] = arguments;
			 const ipc = window.__veloranIpc;
			 const attempt = (op, args) => ipc.invoke(op, args).then((v) => 'answered ' + JSON.stringify(v), (e) => e.message);
			 Promise.all([
			   attempt('http.open', { method: 'GET', url: 'not a url' }),
			   attempt('http.open', { method: 'GET', url: base + '/echo', headers: [['Bad Name', 'x']] }),
			   attempt('http.open', { method: 'GET', url: base + '/echo', headers: [['X-Ok', 'line\\r\\nbreak']] }),
			   attempt('http.send', { rid: 987654 }),
			   attempt('http.readBody', { rid: 987654 }),
			   attempt('http.cancel', { rid: 987654 }),
			 ]).then(done);`,
			buildSettings.accountApiBaseUrl
		);
		expect(results.every((r) => !r.startsWith('answered'))).toBe(true);
		expect(results.slice(3)).toEqual(['unknown resource id 987654', 'unknown resource id 987654', 'unknown resource id 987654']);
	});

	test('cancel stops a body mid-transfer', async () => {
		const outcome = await cockpit.session.executeAsync<{ first: string; after: string }>(
			`const [target, done] = arguments;
			 const ipc = window.__veloranIpc;
			 (async () => {
			   const rid = await ipc.invoke('http.open', { method: 'GET', url: target });
			   const head = await ipc.invoke('http.send', { rid });
			   const first = atob(await ipc.invoke('http.readBody', { rid: head.rid }));
			   await ipc.invoke('http.cancelBody', { rid: head.rid });
			   const after = await ipc.invoke('http.readBody', { rid: head.rid }).then(() => 'read', (e) => e.message);
			   return { first: first.slice(0, -1), after };
			 })().then(done, (e) => done({ first: '', after: e.message }));`,
			url('/slow')
		);
		expect(outcome.first).toBe('first part');
		expect(outcome.after).toMatch(/cancelled|unknown resource id/);
	});

	test('keeps cookies in a jar saved at exit and loaded at the next start', async () => {
		await fetchFromPage(cockpit.session, url('/cookie/set'));
		const sameRun = await fetchFromPage(cockpit.session, url('/echo'));
		expect(JSON.parse(sameRun.body ?? '{}').headers.cookie).toBe('flight=deck');

		await cockpit.session.closeWindow().catch(() => undefined);
		expect(await cockpit.exitStatus()).toBe(0);
		const jar = join(process.env.XDG_CACHE_HOME ?? '', 'dev.veloran.cockpit', '.cookies');
		expect(existsSync(jar)).toBe(true);

		cockpit = await Cockpit.launch(install);
		arrivals.length = 0;
		await fetchFromPage(cockpit.session, url('/echo'));
		expect(arrival('/echo').headers.cookie).toBe('flight=deck');
	});
});
