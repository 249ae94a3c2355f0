// Signing in through the system browser and the deep link, restoring the
// session, refreshing it, and signing out — in the real window.
import { createHash } from 'node:crypto';
import { existsSync, lstatSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler, type UrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { clickButton, completeSignIn, handOverSignIn, pageText, requestSignIn, storeSession, waitForText } from './lib/sign-in.ts';
import { killTree, waitFor } from './lib/processes.ts';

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

/** The sign-in endpoints that windows listen on now. */
function endpoints(): string[] {
	const folder = join(process.env.XDG_RUNTIME_DIR as string, 'dev.veloran.cockpit', 'sign-in');
	return existsSync(folder) ? readdirSync(folder) : [];
}

/** The endpoint of the sign-in a callback answers: the hex SHA-256 of its state. */
const endpointName = (callback: string) =>
	createHash('sha256').update(String(new URL(callback).searchParams.get('state'))).digest('hex');

/** How often a callback process of the install said it handed its URL over. */
const handOvers = (cockpit: Cockpit) => cockpit.stderr().split('the sign-in callback went to the window waiting for it').length - 1;

const openAccountMenu = (cockpit: Cockpit) =>
	cockpit.session.execute(`document.querySelector('button[aria-label="Account"]').click();`);

/** Signs out from the deck (opening the account menu unless it is open) and waits until both records are gone. */
async function signOut(cockpit: Cockpit): Promise<void> {
	if (!(await clickButton(cockpit, 'Sign out'))) {
		await openAccountMenu(cockpit);
		await waitFor('the account menu', async () => ((await clickButton(cockpit, 'Sign out')) ? true : undefined));
	}
	await waitForText(cockpit, 'Sign in with');
	// The records go in the background, right after the gate shows.
	for (const name of ['veloran.auth.v2', 'veloran.pkce']) {
		await waitFor(`${name} to be removed`, async () => {
			const answer = await cockpit.session.invoke('secrets.read', { name });
			return answer.ok && answer.value === null ? true : undefined;
		});
	}
}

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

	test('through the browser: the callback reaches the window that asked for it, and its process ends without a window', async () => {
		const first = await launch();
		const callback = await requestSignIn(first, browser);
		expect(browser.opened().at(-1)).toMatch(/\/oauth\/authorize\?client_id=veloran-cockpit-development-0001&response_type=code&/);
		// While it waits, the window listens under the hash of the sign-in's state.
		expect(endpoints()).toContain(endpointName(callback));

		await handOverSignIn(first, callback);
		expect(handOvers(first)).toBe(1);
		await openAccountMenu(first);
		expect(await pageText(first)).toContain('pilot@veloran.dev');
		await first.saveScreenshot('signed-in-deck');
		expect(endpoints()).not.toContain(endpointName(callback));

		// Neither token reaches standard error (the callback process's included),
		// local storage or any file the cockpit writes (the keyring keeps its
		// own files encrypted).
		const stored = await first.session.invoke('secrets.read', { name: 'veloran.auth.v2' });
		const { accessToken, refreshToken } = JSON.parse(String(stored.value));
		expect(accessToken).toBeTruthy();
		expect(refreshToken).toBeTruthy();
		expect(first.stderr()).not.toContain(accessToken);
		expect(first.stderr()).not.toContain(refreshToken);
		expect(await first.session.execute<string>('return JSON.stringify(localStorage);')).not.toContain(accessToken);
		await first.dispose();
		started.length = 0;
		expect(filesHolding([accessToken, refreshToken])).toEqual([]);
	});

	test('a restart restores the session without the browser, and sign-out ends it', async () => {
		const opened = browser.opened().length;
		const cockpit = await launch();
		await waitForText(cockpit, 'Driven');
		expect(browser.opened().length).toBe(opened);
		expect(await cockpit.session.invoke('secrets.read', { name: 'veloran.auth.v2' })).toMatchObject({ ok: true });

		await signOut(cockpit);
		// Nothing of the session in local storage.
		expect(await cockpit.session.execute<string>('return JSON.stringify(localStorage);')).not.toMatch(/accessToken|eyJ/);
	});

	test('with the asking window closed or crashed, the callback process signs in itself', async () => {
		for (const end of ['closed', 'crashed'] as const) {
			const first = await launch();
			const handedOver = handOvers(first);
			const callback = await requestSignIn(first, browser);
			if (end === 'closed') {
				await first.session.closeWindow().catch(() => undefined);
				expect(await first.exitStatus()).toBe(0);
				expect(endpoints()).not.toContain(endpointName(callback));
			} else {
				// Without its exit handling: the socket stays behind, and nobody answers on it.
				killTree(first.pid);
				expect(endpoints()).toContain(endpointName(callback));
			}
			await Promise.all(started.splice(0).map((c) => c.dispose()));

			const second = await completeSignIn(install, callback);
			started.push(second);
			await openAccountMenu(second);
			expect(await pageText(second), end).toContain('pilot@veloran.dev');
			expect(handOvers(second), end).toBe(handedOver);
			await signOut(second);
			await Promise.all(started.splice(0).map((c) => c.dispose()));
		}
	});

	test('the callback of a sign-in that was cancelled and replaced gets a process of its own; the newer one reaches the window', async () => {
		const first = await launch();
		const older = await requestSignIn(first, browser);
		await clickButton(first, 'Cancel');
		const newer = await requestSignIn(first, browser);
		expect(endpoints()).toContain(endpointName(newer));
		expect(endpoints()).not.toContain(endpointName(older));

		// Nobody waits for the older sign-in: its process checks it against the
		// pending one itself and refuses it in a window of its own.
		const stray = await Cockpit.launch(install, { args: [older] });
		started.push(stray);
		await waitForText(stray, 'Login could not be verified');
		expect(await pageText(first)).toContain('Continue in your browser');

		await handOverSignIn(first, newer);
		expect(endpoints()).not.toContain(endpointName(newer));
		await signOut(first);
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
