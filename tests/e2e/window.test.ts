// The window and the page it serves, in the real host.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { isRunning, waitFor } from './lib/processes.ts';
import { minimumSize, windowsTitled } from './lib/x11.ts';

describe('the cockpit window', () => {
	let cockpit: Cockpit;
	beforeAll(async () => {
		cockpit = await Cockpit.launch(prepareInstall());
	});
	afterAll(() => cockpit?.dispose());

	test('opens at 1240 × 820 titled "Veloran", at least 900 × 600, and keeps its title after the page loads', async () => {
		expect(await cockpit.session.title()).toBe('Veloran — Flight Deck');
		const [window, ...others] = windowsTitled('Veloran');
		expect(others).toEqual([]);
		expect(window).toMatchObject({ width: 1240, height: 820 });
		expect(minimumSize(window.id)).toEqual({ width: 900, height: 600 });
		await cockpit.saveScreenshot('window');
	});

	test('serves the page from its own scheme and answers the application information over IPC', async () => {
		expect(await cockpit.session.url()).toBe('cockpit://localhost/');
		const answers = Object.fromEntries(
			await Promise.all(
				['app.version', 'app.name', 'app.identifier'].map(async (op) => [op, await cockpit.session.invoke(op)])
			)
		);
		expect(answers).toEqual({
			'app.version': { ok: true, value: '0.1.9' },
			'app.name': { ok: true, value: 'Veloran' },
			'app.identifier': { ok: true, value: 'dev.veloran.cockpit' }
		});
	});

	test('serves every file of the page with its type and no content security policy', async () => {
		const responses = await cockpit.session.executeAsync<{ url: string; status: number; type: string; csp: string | null }[]>(
			`const done = arguments[0];
			 const linked = [...document.querySelectorAll('link[href], script[src]')]
			   .map((e) => new URL(e.href || e.src).pathname);
			 const urls = ['/', '/deck', '/favicon.svg', '/%5Fapp/version.json', '/missing.js', ...linked];
			 Promise.all(urls.map(async (url) => {
			   const r = await fetch(url);
			   return { url, status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy') };
			 })).then(done);`
		);
		const typeOf = (url: string) => responses.find((r) => r.url === url)?.type;
		expect(responses.every((r) => r.status === 200 && r.csp === null)).toBe(true);
		expect(typeOf('/')).toBe('text/html');
		expect(typeOf('/deck')).toBe('text/html');
		expect(typeOf('/missing.js')).toBe('text/html');
		expect(typeOf('/favicon.svg')).toBe('image/svg+xml');
		expect(typeOf('/%5Fapp/version.json')).toBe('application/json');
		const scripts = responses.filter((r) => r.url.endsWith('.js') && r.url.startsWith('/_app/'));
		expect(scripts.length).toBeGreaterThan(0);
		expect(scripts.every((r) => r.type === 'text/javascript')).toBe(true);
	});
});

describe('a second WebDriver window', () => {
	let cockpit: Cockpit;
	beforeAll(async () => {
		cockpit = await Cockpit.launch(prepareInstall());
	});
	afterAll(() => cockpit?.dispose());

	const request = (method: string, path: string, body?: unknown) =>
		cockpit.driver.request(method, `/session/${cockpit.session.id}${path}`, body);
	const switchTo = (handle: string) => request('POST', '/window', { handle });
	// The cockpit's own top-level windows, whatever else the display shows.
	const windowCount = () =>
		windowsTitled('Veloran').filter((window) =>
			execFileSync('xprop', ['-id', window.id, '_NET_WM_PID'], { encoding: 'utf8' }).includes(`= ${cockpit.pid}`)
		).length;
	const windowsBecome = (count: number) =>
		waitFor(`${count} cockpit windows`, () => (windowCount() === count ? true : undefined));

	test('opens beside the main window, without the page\'s grant, and closing it leaves the cockpit running', async () => {
		const main = (await request('GET', '/window')) as string;
		const { handle: second } = (await request('POST', '/window/new', { type: 'window' })) as { handle: string };
		expect(second).not.toBe(main);
		expect(new Set((await request('GET', '/window/handles')) as string[])).toEqual(new Set([main, second]));
		await windowsBecome(2);

		// The page keeps working in the main window.
		await switchTo(main);
		expect(await cockpit.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });

		// Only window `main` may call the host.
		await switchTo(second);
		await request('POST', '/url', { url: 'cockpit://localhost/' });
		await cockpit.waitForPage();
		expect(await cockpit.session.invoke('app.version')).toEqual({
			ok: false,
			error: 'app.version not allowed in window automation'
		});

		expect(await cockpit.session.closeWindow()).toEqual([main]);
		await switchTo(main);
		expect(await cockpit.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });
		await windowsBecome(1);
		expect(isRunning(cockpit.pid)).toBe(true);
	});
});
