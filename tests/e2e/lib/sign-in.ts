// Signs the person in the way the desktop does: the cockpit opens the
// authorization page in the "system browser" (a test handler that follows
// the redirects), and the callback URL starts a second cockpit process,
// which completes the sign-in from the shared secret store.
import { expect } from 'vitest';
import { Cockpit, prepareInstall, type Install } from './cockpit.ts';
import type { UrlHandler } from './desktop.ts';
import { waitFor } from './processes.ts';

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

/** A second cockpit started with the callback, as the desktop would start it; it shows the deck. */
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
 * Leaves a signed-in session in the secret store: one cockpit asks for a
 * sign-in, the callback completes it in a second; both are closed again.
 */
export async function storeSession(browser: UrlHandler): Promise<void> {
	const install = prepareInstall();
	const first = await Cockpit.launch(install);
	try {
		const second = await completeSignIn(install, await requestSignIn(first, browser));
		await second.dispose();
	} finally {
		await first.dispose();
	}
}
