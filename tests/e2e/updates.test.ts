// Self-update in the real window: the banner offers what the update server
// serves, the host downloads it, checks its signature and replaces the
// program named by APPIMAGE, then restarts into the new file; a package
// that fails its check leaves the program as it was. The settings panel
// checks by hand and copies its diagnostics to the clipboard.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { waitFor } from './lib/processes.ts';
import { clickButton, pageText, storeSession, waitForText } from './lib/sign-in.ts';
import { UpdateServer } from './lib/update-server.ts';

// The "new version": a program that says which version started and with
// which arguments.
const newVersion = `#!/bin/sh
# Veloran 0.2.0 (test build)
echo "0.2.0 started with: $*" > "$(dirname "$0")/restarted.txt"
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

const leftovers = () => readdirSync(tmpdir()).filter((name) => name.startsWith('veloran-update-'));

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

	test('the banner offers the update, installs it over the program and restarts into the new version', async () => {
		// Half a megabyte in eight pieces: long enough to watch the progress.
		const padded = newVersion + `# ${'.'.repeat(512 * 1024)}\n`;
		server.offer('0.2.0', 'veloran-0.2.0.AppImage', padded, undefined, { pieces: 8, gapMs: 300 });
		const install = prepareInstall();
		const program = join(install.dir, 'veloran-cockpit');
		const mode = statSync(program).mode & 0o7777;
		const before = leftovers();
		const cockpit = await launch(install, ['veloran://callback?code=update']);
		try {
			await waitForText(cockpit, 'Update available — v0.2.0');
			// The banner shows before the person has signed in, above the gate.
			expect(await pageText(cockpit)).toContain('Sign in with');
			await cockpit.saveScreenshot('update-offered');
			expect(await clickButton(cockpit, 'Install & restart')).toBe(true);
			const progress = await waitFor('the download progress', async () => {
				const shown = /Downloading update… (\d+)%/.exec(await pageText(cockpit).catch(() => ''));
				return shown && Number(shown[1]) > 0 && Number(shown[1]) < 100 ? Number(shown[1]) : undefined;
			});
			expect(progress).toBeGreaterThan(0);
			await cockpit.saveScreenshot('update-downloading');
			expect(await explained(cockpit, cockpit.exitStatus())).toBe(0);
			const restarted = await waitFor('the new version to start', () => {
				const path = join(install.dir, 'restarted.txt');
				return existsSync(path) ? readFileSync(path, 'utf8') : undefined;
			});
			expect(restarted.trim()).toBe('0.2.0 started with: veloran://callback?code=update');
			expect(readFileSync(program, 'utf8')).toBe(padded);
			expect(statSync(program).mode & 0o7777).toBe(mode);
			expect(leftovers()).toEqual(before);
			expect(server.requests).toContain('/packages/veloran-0.2.0.AppImage');
		} finally {
			await cockpit.dispose();
		}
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
