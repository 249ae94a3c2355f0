// The host operations the page calls, in the real window.
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler, type UrlHandler } from './lib/desktop.ts';
import { isRunning, killTree, waitFor } from './lib/processes.ts';

describe('open-URL and links', () => {
	let cockpit: Cockpit;
	let browser: UrlHandler;
	beforeAll(async () => {
		browser = registerUrlHandler();
		cockpit = await Cockpit.launch(prepareInstall());
	});
	afterAll(() => cockpit?.dispose());

	test('opens web and mail URLs in the default handler and refuses files', async () => {
		expect(await cockpit.session.invoke('opener.openUrl', { url: 'https://veloran.dev/docs?a=1' })).toEqual({ ok: true, value: null });
		expect(await cockpit.session.invoke('opener.openUrl', { url: 'mailto:pilot@veloran.dev' })).toEqual({ ok: true, value: null });
		const refused = await cockpit.session.invoke('opener.openUrl', { url: 'file:///etc/passwd' });
		expect(refused).toEqual({ ok: false, error: 'url not allowed on the configured scope: file:///etc/passwd' });
		// Each answer came once its handler was started: when those have
		// finished, nothing more is to come.
		await waitFor('the handlers to finish', () => (browser.opened().length >= 2 && browser.running() === 0 ? true : undefined));
		expect(browser.opened().sort()).toEqual(['https://veloran.dev/docs?a=1', 'mailto:pilot@veloran.dev']);
	});

	test('hands clicks on new-window links to the default handler and leaves other links alone', async () => {
		const before = browser.opened().length;
		const prevented = await cockpit.session.execute<boolean[]>(
			`// The page's calls to open a URL and the host's answers, as they pass on the window.
			 const calls = window.__openerCalls = { asked: 0, answered: 0 };
			 const ids = new Set();
			 window.addEventListener('message', ({ source, data }) => {
			   if (source !== window || !data) return;
			   if (data.kind === 'veloran-ipc-request' && data.op === 'opener.openUrl') { ids.add(data.id); calls.asked++; }
			   if (data.kind === 'veloran-ipc-reply' && ids.has(data.id)) calls.answered++;
			 });
			 const click = (attrs, init = {}) => {
			   const a = document.createElement('a');
			   Object.assign(a, attrs);
			   a.textContent = 'link';
			   document.body.appendChild(a);
			   const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
			   a.dispatchEvent(event);
			   a.remove();
			   return event.defaultPrevented;
			 };
			 const handled = (a) => { a.addEventListener('click', (e) => e.preventDefault()); };
			 return [
			   click({ href: 'https://veloran.dev/a', target: '_blank' }),
			   click({ href: 'https://veloran.dev/b' }, { ctrlKey: true }),
			   click({ href: 'https://veloran.dev/c' }, { shiftKey: true }),
			   click({ href: 'https://veloran.dev/d', target: '_blank' }, { altKey: true }),
			   click({ href: 'https://veloran.dev/e', target: '_blank' }, { button: 1 }),
			   click({ href: 'ftp://veloran.dev/f', target: '_blank' }),
			   click({ href: '#here' }),
			 ];`
		);
		expect(prevented).toEqual([true, true, true, false, false, false, false]);
		// Every call the clicks made is answered (the answers come after the
		// calls, and each once its handler was started), then the handlers finish.
		const calls = await waitFor('the host to answer the page', async () => {
			const seen = await cockpit.session.execute<{ asked: number; answered: number }>('return window.__openerCalls;');
			return seen.answered >= 3 && seen.answered === seen.asked ? seen : undefined;
		});
		expect(calls.asked).toBe(3);
		await waitFor('the handlers to finish', () => (browser.running() === 0 ? true : undefined));
		// Each URL starts its own handler process, so they may log in any order.
		expect(browser.opened().slice(before).sort()).toEqual(['https://veloran.dev/a', 'https://veloran.dev/b', 'https://veloran.dev/c']);
	});
});

describe('the start URL', () => {
	const started: Cockpit[] = [];
	afterEach(async () => {
		await Promise.all(started.splice(0).map((c) => c.dispose()));
	});

	test('a veloran: URL as the only argument is the current URL', async () => {
		const url = 'veloran://callback?code=abc&state=xyz';
		const cockpit = await Cockpit.launch(prepareInstall(), { args: [url] });
		started.push(cockpit);
		expect(await cockpit.session.invoke('deepLink.getCurrent')).toEqual({ ok: true, value: [url] });
	});

	test('no argument, another scheme or two arguments give none', async () => {
		for (const args of [[], ['https://veloran.dev/callback'], ['veloran://a', 'veloran://b']]) {
			const cockpit = await Cockpit.launch(prepareInstall(), { args });
			started.push(cockpit);
			expect(await cockpit.session.invoke('deepLink.getCurrent')).toEqual({ ok: true, value: null });
			await cockpit.dispose();
		}
	});
});

describe('restart', () => {
	test('runs the exit handling and starts the same program again with the same arguments', async () => {
		const install = prepareInstall();
		const url = 'veloran://callback?code=restart';
		const cockpit = await Cockpit.launch(install, { args: [url] });
		const [oldDaemon] = await waitFor('the daemon', () => (cockpit.daemons().length ? cockpit.daemons() : undefined));
		let relaunched: number | undefined;
		try {
			// The restart comes a moment after the script's answer; should the
			// driver still lose that answer to the ending process (a slow
			// sanitizer build), the exit and the new process below decide.
			await cockpit.session
				.execute("setTimeout(() => window.__veloranIpc.invoke('process.restart'), 500);")
				.catch(() => undefined);
			expect(await cockpit.exitStatus()).toBe(0);
			expect(isRunning(oldDaemon.pid)).toBe(false);
			// The new process is not the launcher's child: find it by its daemon.
			const newDaemon = await waitFor('the new daemon', () =>
				readFileSync(`${install.dir}/daemons.log`, 'utf8')
					.split('\n')
					.filter(Boolean)
					.map((line) => line.split(' ').map((v, i) => (i < 2 ? Number(v) : v)))
					.find(([pid]) => pid !== oldDaemon.pid)
			);
			relaunched = newDaemon[1] as number;
			const argv = readFileSync(`/proc/${relaunched}/cmdline`, 'utf8').split('\0').filter(Boolean);
			// Started by WebDriver, it restarts ready for a driver again.
			expect(argv).toEqual([`${install.dir}/veloran-cockpit`, '--automation', url]);
			killTree(newDaemon[0] as number);
		} finally {
			if (relaunched) killTree(relaunched);
			await cockpit.dispose();
		}
	});
});
