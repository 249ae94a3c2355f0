// Self-update in the real window: the banner offers what the update server
// serves, a package that fails its signature check leaves the program named
// by APPIMAGE as it was, and one install runs at a time. The settings panel checks by hand and copies
// its diagnostics to the clipboard. A real AppImage replacing itself with the
// next release and restarting into it is in packages.test.ts.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { waitFor } from './lib/processes.ts';
import { clickButton, storeSession, waitForText } from './lib/sign-in.ts';
import { UpdateServer } from './lib/update-server.ts';

// The "new version": never installed here, only offered.
const newVersion = `#!/bin/sh
# Veloran 0.2.0 (test build)
`;

/** `waiting`, or its failure with what the page shows and what the host said. */
async function explained<T>(cockpit: Cockpit, waiting: Promise<T>): Promise<T> {
	try {
		return await waiting;
	} catch (error) {
		const shown = await cockpit.session
			.execute<string>('return document.body.innerText;')
			.catch(() => '(the page is gone)');
		throw new Error(`${String(error)}; the page shows: ${shown}; stderr: ${cockpit.stderr()}`);
	}
}

describe('self-update in the window', () => {
	let server: UpdateServer;
	beforeAll(async () => {
		server = await UpdateServer.start();
	});
	afterAll(async () => {
		await server?.close();
	});

	const launch = (install: ReturnType<typeof prepareInstall>, args: string[] = []) =>
		Cockpit.launch(install, {
			args,
			env: { SSL_CERT_FILE: server.caFile, APPIMAGE: join(install.dir, 'veloran-cockpit') }
		});

	test('a package that fails its signature check shows the failure and leaves the program unchanged', async () => {
		server.offer('0.2.0', 'tampered.AppImage', newVersion, server.sign('what the release was'));
		const install = prepareInstall();
		const program = join(install.dir, 'veloran-cockpit');
		const original = readFileSync(program);
		const cockpit = await launch(install);
		try {
			await waitForText(cockpit, 'Update available — v0.2.0');
			expect(await clickButton(cockpit, 'Install & restart')).toBe(true);
			await explained(cockpit, waitForText(cockpit, 'Update check failed: The signature verification failed'));
			await cockpit.saveScreenshot('update-refused');
			expect(readFileSync(program).equals(original)).toBe(true);
			// "Retry" checks again and offers the update again.
			expect(await clickButton(cockpit, 'Retry')).toBe(true);
			await waitForText(cockpit, 'Update available — v0.2.0');
		} finally {
			await cockpit.dispose();
		}
	});

	test('a second download or install while one runs is refused and the first goes on', async () => {
		const path = '/packages/held.AppImage';
		server.offer('0.2.0', 'held.AppImage', newVersion, undefined, { hold: true });
		const install = prepareInstall();
		const program = join(install.dir, 'veloran-cockpit');
		const cockpit = await launch(install);
		try {
			const found = await cockpit.session.invoke('updater.check');
			expect(found.ok).toBe(true);
			const { rid } = found.value as { rid: number };
			await cockpit.session.execute(
				`window.__first = undefined;
				 window.__veloranIpc.invoke('updater.downloadAndInstall', { rid: arguments[0] }).then(
				   () => { window.__first = 'installed'; },
				   (error) => { window.__first = String(error && error.message); });`,
				rid
			);
			await waitFor('the first download to start', () => (server.requests.includes(path) ? true : undefined));
			for (const op of ['updater.downloadAndInstall', 'updater.download', 'updater.install']) {
				expect(await cockpit.session.invoke(op, { rid }), op).toEqual({
					ok: false,
					error: 'an update is already being downloaded or installed'
				});
			}
			expect(server.requests.filter((seen) => seen === path)).toHaveLength(1);
			server.release(path);
			const first = await explained(
				cockpit,
				waitFor('the first install to end', () => cockpit.session.execute<string | null>('return window.__first ?? null;').then((v) => v ?? undefined))
			);
			expect(first).toBe('installed');
			expect(readFileSync(program, 'utf8')).toBe(newVersion);
		} finally {
			await cockpit.dispose();
		}
	});

	describe('the settings panel', () => {
		let auth: DevAuth;
		let cockpit: Cockpit;
		beforeAll(async () => {
			auth = await DevAuth.start();
			await storeSession(registerUrlHandler({ followRedirects: true }));
			server.route(server.manifestPath, { status: 204, body: '' });
			cockpit = await launch(prepareInstall());
			await waitForText(cockpit, 'Driven');
			await cockpit.session.click('button[aria-label="Account"]');
			await cockpit.session.click(`//button[@role="menuitem" and normalize-space()="Settings"]`);
			await waitForText(cockpit, 'Copy diagnostics');
		}, 120_000);
		afterAll(async () => {
			await cockpit?.dispose();
			auth?.stop();
		});

		test('"Check for updates" notes the answer of the update server', async () => {
			expect(await clickButton(cockpit, 'Check for updates')).toBe(true);
			await waitForText(cockpit, "You're on the latest version.");
			server.offer('0.2.0', 'veloran-0.2.0.AppImage', newVersion);
			expect(await clickButton(cockpit, 'Check for updates')).toBe(true);
			await waitForText(cockpit, 'Update v0.2.0 available — see the banner up top.');
			await cockpit.saveScreenshot('settings-update-note');
		});

		test('"Copy diagnostics" puts six lines on the clipboard', async () => {
			await cockpit.session.click(`//button[normalize-space()="Copy diagnostics"]`);
			await waitForText(cockpit, 'Copied ✓');
			const copied = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 10_000 });
			const lines = copied.split('\n');
			expect(lines).toHaveLength(6);
			expect(lines[0]).toBe('Veloran 0.1.9');
			expect(lines[1]).toMatch(/^account: \S+@\S+$/);
			// The active project's bridge, whichever the suite left active.
			expect(lines[2]).toMatch(/^daemon: (linked|NO LINK) @ wss?:\/\/\S+$/);
			expect(lines[3]).toMatch(/^relay: (connected|off)/);
			expect(lines[4]).toMatch(/^session: .+ · mode: (manual|co-pilot|auto-pilot) · driven: \d+$/);
			expect(lines[5]).toMatch(/^devices: \d+$/);
		});
	});
});
