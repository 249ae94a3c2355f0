// Start and stop of the host, and the daemon it launches beside itself.
import { spawn } from 'node:child_process';
import { afterEach, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { isRunning, killTree, residentKiB, waitFor } from './lib/processes.ts';

const started: Cockpit[] = [];
async function launch(...args: Parameters<typeof Cockpit.launch>) {
	const cockpit = await Cockpit.launch(...args);
	started.push(cockpit);
	const scenario = expect.getState().currentTestName ?? 'scenario';
	await cockpit.saveScreenshot(`lifecycle-${started.length}-${scenario.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}`);
	return cockpit;
}
afterEach(async () => {
	await Promise.all(started.splice(0).map((cockpit) => cockpit.dispose()));
});

/** The host's lines on how its daemon ended. */
const daemonEndLines = (cockpit: Cockpit) =>
	cockpit
		.stderr()
		.split('\n')
		.filter((line) => line.startsWith('[cockpit] daemon exited'));

describe('the daemon sidecar', () => {
	test('is launched with the bridge port and watchdog, relays standard error, and dies when the window closes', async () => {
		const cockpit = await launch(prepareInstall(), { env: { STANDIN_DAEMON_MODE: 'chatter' } });
		const [daemon, ...more] = await waitFor('the daemon', () => (cockpit.daemons().length ? cockpit.daemons() : undefined));
		expect(more).toEqual([]);
		expect(daemon.args).toEqual(['--bridge-port', '7878', '--parent-watchdog']);
		await waitFor('relayed lines', () => (cockpit.stderr().includes('[daemon] 50%\r') ? true : undefined));
		const stderr = cockpit.stderr();
		expect(stderr).toContain('[daemon] ready\n');
		expect(stderr).toContain('[daemon] bad \uFFFD byte\n');
		expect(stderr).not.toContain('stdout only');

		await cockpit.session.closeWindow().catch(() => undefined);
		expect(await cockpit.exitStatus()).toBe(0);
		expect(isRunning(daemon.pid)).toBe(false);
		// Its end at the host's own hand is not news.
		expect(daemonEndLines(cockpit)).toEqual([]);
	});

	const ends = [
		{ mode: 'exit-now', said: '[cockpit] daemon exited with status 0' },
		{ mode: 'fail', said: '[cockpit] daemon exited with status 3' },
		{ mode: 'terminated', said: '[cockpit] daemon exited on signal 15 (SIGTERM)' }
	];
	test.each(ends)('that ends on its own ($mode) is reported once and still lets the cockpit close cleanly', async ({ mode, said }) => {
		const cockpit = await launch(prepareInstall(), { env: { STANDIN_DAEMON_MODE: mode } });
		const [daemon] = await waitFor('the daemon', () => (cockpit.daemons().length ? cockpit.daemons() : undefined));
		await waitFor('the daemon to end', () => (isRunning(daemon.pid) ? undefined : true));
		await waitFor('the line on its end', () => (cockpit.stderr().includes('[cockpit] daemon exited') ? true : undefined));
		// Its last words come first, relayed as they were (three letters
		// without a line end); the host's line starts on a line of its own.
		if (mode === 'exit-now') expect(cockpit.stderr()).toContain('[daemon] abc\n[cockpit] daemon exited with status 0\n');
		expect(daemonEndLines(cockpit)).toEqual([said]);
		await cockpit.session.closeWindow().catch(() => undefined);
		expect(await cockpit.exitStatus()).toBe(0);
		expect(daemonEndLines(cockpit)).toEqual([said]);
	});

	test('missing from beside the binary is reported and the cockpit keeps running', async () => {
		const cockpit = await launch(prepareInstall({ daemon: 'none' }));
		await waitFor('the spawn failure', () => (cockpit.stderr().includes('[cockpit] failed to spawn') ? true : undefined));
		expect(cockpit.stderr()).toContain('[cockpit] failed to spawn daemon sidecar: No such file or directory');
		expect(await cockpit.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });
		expect(isRunning(cockpit.pid)).toBe(true);
	});

	test('flooding standard error without line ends neither grows the host nor blocks the window', async () => {
		const cockpit = await launch(prepareInstall(), { env: { STANDIN_DAEMON_MODE: 'flood' } });
		const before = residentKiB(cockpit.pid);
		// All but the last unfinished line (it waits for a line end or the end
		// of the stream) has been relayed.
		await waitFor('the flood to pass', () => (cockpit.stderr().length >= 19_900_000 ? true : undefined), 30_000);
		expect(await cockpit.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });
		// 20 MB went through; the host holds at most one cut line of it at a time.
		expect(residentKiB(cockpit.pid) - before).toBeLessThan(16 * 1024);
	});
});

describe('instances', () => {
	test('a second cockpit runs beside the first, each with its own window and daemon', async () => {
		const install = prepareInstall();
		const first = await launch(install);
		const second = await launch(install);
		expect(second.pid).not.toBe(first.pid);
		const firstDaemons = await waitFor('daemon 1', () => (first.daemons().length ? first.daemons() : undefined));
		const secondDaemons = await waitFor('daemon 2', () => (second.daemons().length ? second.daemons() : undefined));
		expect(firstDaemons).toHaveLength(1);
		expect(secondDaemons).toHaveLength(1);
		expect(firstDaemons[0].pid).not.toBe(secondDaemons[0].pid);

		await second.session.closeWindow().catch(() => undefined);
		expect(await second.exitStatus()).toBe(0);
		expect(isRunning(secondDaemons[0].pid)).toBe(false);
		// The first runs on, unaffected.
		expect(isRunning(first.pid)).toBe(true);
		expect(isRunning(firstDaemons[0].pid)).toBe(true);
		expect(await first.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });
	});

	test('the page can end the process with its own exit code', async () => {
		const cockpit = await launch(prepareInstall());
		const [daemon] = await waitFor('the daemon', () => (cockpit.daemons().length ? cockpit.daemons() : undefined));
		// Called after the script returns, so WebDriver's answer doesn't race the exit.
		await cockpit.session.execute("setTimeout(() => window.__veloranIpc.invoke('process.exit', { code: 7 }), 50);");
		expect(await cockpit.exitStatus()).toBe(7);
		await waitFor('the daemon to end with it', () => (isRunning(daemon.pid) ? undefined : true));
	});
});

/** The X servers a test started of its own, by display name. */
const displays = new Map<string, number>();
const cleanups: (() => void)[] = [];
afterEach(() => {
	for (const cleanup of cleanups.splice(0)) cleanup();
});

/** An X server of the test's own, so that it can go away under one cockpit alone: its display's name. */
async function privateDisplay(): Promise<string> {
	const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
		stdio: ['ignore', 'ignore', 'ignore', 'pipe']
	});
	const pid = server.pid!;
	cleanups.push(() => killTree(pid));
	const number = await new Promise<string>((resolve, reject) => {
		let said = '';
		server.stdio[3]!.on('data', (chunk: Buffer) => {
			said += chunk.toString();
			if (said.includes('\n')) resolve(said.trim());
		});
		server.once('exit', (code) => reject(new Error(`Xvfb ended with status ${code}`)));
	});
	displays.set(`:${number}`, pid);
	return `:${number}`;
}

describe('the display', () => {
	// No window goes on without its display; the host says why it ends.
	test('that goes away ends the cockpit with status 1, and the cockpit says so first', async () => {
		const display = await privateDisplay();
		const cockpit = await launch(prepareInstall(), { env: { DISPLAY: display } });
		const [daemon] = await waitFor('the daemon', () => (cockpit.daemons().length ? cockpit.daemons() : undefined));
		process.kill(displays.get(display)!, 'SIGTERM');
		expect(await cockpit.exitStatus()).toBe(1);
		expect(cockpit.stderr().split('\n')).toContain(
			`[cockpit] the X display ${display} went away; the window cannot go on without it, so Veloran ends`
		);
		await waitFor('the daemon to end with it', () => (isRunning(daemon.pid) ? undefined : true));
	});
});
