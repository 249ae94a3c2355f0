// Signing in through the system browser and the deep link, restoring the
// session, refreshing it, and signing out — in the real window.
import { lstatSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler, type UrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { clickButton, completeSignIn, pageText, requestSignIn, storeSession, waitForText } from './lib/sign-in.ts';
import { waitFor } from './lib/processes.ts';

/** Files under the test's HOME and XDG folders that contain any of `needles`. */
function filesHolding(needles: string[]): string[] {
	const roots = ['HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME'].map((v) => process.env[v]).filter(Boolean);
	const found = new Set<string>();
	const visit = (path: string) => {
		const info = lstatSync(path, { throwIfNoEntry: false });
		if (!info) return;
		if (info.isDirectory()) {
			for (const name of readdirSync(path)) visit(join(path, name));
		} else if (info.isFile() && info.size < 64 * 1024 * 1024) {
			const bytes = readFileSync(path);
			if (needles.some((needle) => bytes.includes(needle))) found.add(path);
		}
	};
	for (const root of new Set(roots)) visit(root as string);
	return [...found];
}

const openAccountMenu = (cockpit: Cockpit) =>
	cockpit.session.execute(`document.querySelector('button[aria-label="Account"]').click();`);

describe('signing in', () => {
	let auth: DevAuth;
	let browser: UrlHandler;
	const install = prepareInstall({ daemon: 'dev' });
	const started: Cockpit[] = [];
	const launch = async (args: string[] = []) => {
		const cockpit = await Cockpit.launch(install, { args });
		started.push(cockpit);
		return cockpit;
	};

	beforeAll(async () => {
		auth = await DevAuth.start();
		browser = registerUrlHandler({ followRedirects: true });
	});
	afterEach(async () => {
		await Promise.all(started.splice(0).map((c) => c.dispose()));
	});
	afterAll(() => auth?.stop());

	test('through the browser: the callback process signs in, the first waits until Cancel', async () => {
		const first = await launch();
		const callback = await requestSignIn(first, browser);
		expect(browser.opened().at(-1)).toMatch(/\/oauth\/authorize\?client_id=veloran-cockpit-development-0001&response_type=code&/);

		const second = await completeSignIn(install, callback);
		started.push(second);
		await openAccountMenu(second);
		expect(await pageText(second)).toContain('pilot@veloran.dev');
		await second.saveScreenshot('signed-in-deck');

		expect(await pageText(first)).toContain('Continue in your browser');
		await clickButton(first, 'Cancel');
		await waitForText(first, 'Sign in with');

		// Neither token reaches standard error, local storage or any file the
		// cockpit writes (the keyring keeps its own files encrypted).
		const stored = await second.session.invoke('secrets.read', { name: 'veloran.auth.v2' });
		const { accessToken, refreshToken } = JSON.parse(String(stored.value));
		expect(accessToken).toBeTruthy();
		expect(refreshToken).toBeTruthy();
		for (const cockpit of [first, second]) {
			expect(cockpit.stderr()).not.toContain(accessToken);
			expect(cockpit.stderr()).not.toContain(refreshToken);
			expect(await cockpit.session.execute<string>('return JSON.stringify(localStorage);')).not.toContain(accessToken);
		}
		await Promise.all([first.dispose(), second.dispose()]);
		started.length = 0;
		expect(filesHolding([accessToken, refreshToken])).toEqual([]);
	});

	test('a restart restores the session without the browser, and sign-out ends it', async () => {
		const opened = browser.opened().length;
		const cockpit = await launch();
		await waitForText(cockpit, 'Driven');
		expect(browser.opened().length).toBe(opened);
		expect(await cockpit.session.invoke('secrets.read', { name: 'veloran.auth.v2' })).toMatchObject({ ok: true });

		await openAccountMenu(cockpit);
		expect(await clickButton(cockpit, 'Sign out')).toBe(true);
		await waitForText(cockpit, 'Sign in with');
		// The records go in the background, right after the gate shows.
		for (const name of ['veloran.auth.v2', 'veloran.pkce']) {
			await waitFor(`${name} to be removed`, async () => {
				const answer = await cockpit.session.invoke('secrets.read', { name });
				return answer.ok && answer.value === null ? true : undefined;
			});
		}
		// Nothing of the session in local storage.
		expect(await cockpit.session.execute<string>('return JSON.stringify(localStorage);')).not.toMatch(/accessToken|eyJ/);
	});

	test('an expired access token is refreshed once and the deck opens', async () => {
		// A fresh session, made by cockpits with the stand-in daemon, so the one
		// measured below owns the bridge port with its own development daemon.
		await storeSession(browser);

		await auth.control('/dev/expire-access-tokens', {});
		const cockpit = await launch();
		await waitForText(cockpit, 'Driven');
		const { requests } = (await auth.control('/dev/requests')) as {
			requests: { path: string; status: number; grant?: string }[];
		};
		const tail = requests.slice(-3).map((r) => `${r.path} ${r.grant ?? ''} ${r.status}`.replace(/\s+/g, ' '));
		expect(tail).toEqual(['/api/account/me 401', '/oauth/token refresh_token 200', '/api/account/me 200']);
	});
});
