// Signs the person in the way the desktop does: the cockpit opens the
// authorization page in the "system browser" (a test handler that follows
// the redirects), and the callback URL starts a second cockpit process. That
// process hands the URL to the window waiting for the sign-in and ends; with
// no window waiting it completes the sign-in from the shared secret store.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { Cockpit, prepareInstall, type Install } from './cockpit.ts';
import { registerUrlHandler, type UrlHandler } from './desktop.ts';
import { killTree, waitFor } from './processes.ts';

export const clickButton = (cockpit: Cockpit, label: string) =>
	cockpit.session.execute<boolean>(
		`const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(arguments[0]));
		 if (!button) return false;
		 button.click();
		 return true;`,
		label
	);

// The text as written, before CSS changes its case.
export const pageText = (cockpit: Cockpit) => cockpit.session.execute<string>('return document.body.textContent;');

export async function waitForText(cockpit: Cockpit, text: string, timeoutMs = 20_000): Promise<void> {
	await waitFor(`"${text}" on the page`, async () => ((await pageText(cockpit)).includes(text) ? true : undefined), timeoutMs);
}

/** The callback URL the browser landed on after the first cockpit asked for a sign-in. */
export async function requestSignIn(first: Cockpit, browser: UrlHandler): Promise<string> {
	const before = browser.landed().length;
	await waitForText(first, 'Sign in with');
	expect(await clickButton(first, 'Sign in with')).toBe(true);
	await waitForText(first, 'Continue in your browser');
	return waitFor('the browser to land on the callback', () => browser.landed()[before], 20_000);
}

const logLines = (path: string) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : []);

/**
 * Starts a cockpit with the callback as the desktop does (without WebDriver,
 * which needs a window) and returns its exit status. One that opens a window
 * of its own instead of ending is ended by the test, which then fails.
 */
export async function startCallbackProcess(install: Install, callback: string): Promise<number> {
	expect(callback).toMatch(/^veloran:\/\/callback\?code=/);
	const known = logLines(join(install.dir, 'cockpits.log')).length;
	const launcher = spawn(install.launcher, [callback], { stdio: 'ignore' });
	const pid = await waitFor('the callback process to start', () => {
		const pids = logLines(join(install.dir, 'cockpits.log'));
		return pids.length > known ? Number(pids[known]) : undefined;
	});
	try {
		return await waitFor('the callback process to end', () => {
			const line = logLines(join(install.dir, 'exits.log')).find((l) => l.startsWith(`${pid} `));
			return line === undefined ? undefined : Number(line.split(' ')[1]);
		});
	} catch (error) {
		killTree(pid);
		throw error;
	} finally {
		launcher.unref();
	}
}

/** The callback handed to `waiting`, the window that asked for the sign-in: it shows the deck. */
export async function handOverSignIn(waiting: Cockpit, callback: string): Promise<void> {
	expect(await startCallbackProcess(waiting.install, callback)).toBe(0);
	try {
		await waitForText(waiting, 'Driven');
	} catch (error) {
		throw new Error(`${String(error)}; the page shows: ${await pageText(waiting)}; stderr: ${waiting.stderr()}`);
	}
}

/** A second cockpit started with the callback when no window waits for it; it shows the deck. */
export async function completeSignIn(install: Install, callback: string): Promise<Cockpit> {
	expect(callback).toMatch(/^veloran:\/\/callback\?code=/);
	const cockpit = await Cockpit.launch(install, { args: [callback] });
	try {
		await waitForText(cockpit, 'Driven');
	} catch (error) {
		throw new Error(`${String(error)}; the page shows: ${await pageText(cockpit)}; stderr: ${cockpit.stderr()}`);
	}
	return cockpit;
}

/**
 * Leaves a signed-in session in the secret store: a cockpit asks for a
 * sign-in, the callback process hands the URL to it, and it completes the
 * sign-in; then it is closed again.
 */
export async function storeSession(browser: UrlHandler): Promise<void> {
	const first = await Cockpit.launch(prepareInstall());
	try {
		await handOverSignIn(first, await requestSignIn(first, browser));
	} finally {
		await first.dispose();
	}
}

/**
 * A signed-in cockpit that starts no daemon of its own, showing the deck of
 * the Local project, whose bridge is the development daemon's port.
 */
export async function openLocalDeck(): Promise<Cockpit> {
	await storeSession(registerUrlHandler({ followRedirects: true }));
	const cockpit = await Cockpit.launch(prepareInstall({ daemon: 'none' }));
	await waitForText(cockpit, 'Driven');
	// An earlier file may have left another project active.
	await cockpit.session.execute(`document.querySelector('button[aria-haspopup="dialog"]').click();`);
	expect(await clickButton(cockpit, 'Local')).toBe(true);
	return cockpit;
}
