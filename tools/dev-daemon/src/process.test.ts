// The daemon as a process, started through its launcher the way the host
// starts it: arguments, the parent watchdog, a taken port, odd ways of being
// reached.

import { afterEach, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:net';
import { copyFileSync, mkdtempSync, rmSync, symlinkSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BridgeClient, sleep } from './testing/bridge-client.ts';
import { DAEMON_DIR, LAUNCHER, endAllDaemons, endProcess, isAlive, spawnDaemon, type Exit } from './testing/daemon-process.ts';

const cleanups: (() => Promise<void> | void)[] = [];
afterEach(async () => {
	for (const c of cleanups.splice(0).reverse()) await c();
	await endAllDaemons();
});

function listenOn(port: number): Promise<Server> {
	return new Promise((resolve, reject) => {
		const server = createServer();
		server.once('error', reject);
		server.listen(port, '127.0.0.1', () => resolve(server));
	});
}

async function freePort(): Promise<number> {
	const server = await listenOn(0);
	const port = (server.address() as { port: number }).port;
	await new Promise((r) => server.close(r));
	return port;
}

function within<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
	return Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`${what} did not happen within ${ms} ms`)))]);
}

async function greets(port: number): Promise<void> {
	const c = await BridgeClient.connect(`ws://127.0.0.1:${port}`);
	await c.waitForType('hello');
	await c.close();
}

describe('command line', () => {
	it('reports a taken port on stderr and exits non-zero', async () => {
		const holder = await listenOn(0);
		cleanups.push(() => new Promise((r) => holder.close(() => r())));
		const port = (holder.address() as { port: number }).port;
		const proc = spawnDaemon(['--bridge-port', String(port), '--parent-watchdog']);
		const exit = await within(proc.exited, 15_000, 'exit');
		expect(exit.code).not.toBe(0);
		expect(exit.code).not.toBeNull();
		expect(proc.stderr()).toMatch(new RegExp(`port ${port} .*already in use`));
	});

	it.each([[['--bridge-port', '70000']], [['--bridge-port']], [['--mode', 'sideways']], [['--frame-size', '12']]])('refuses %j with a usage message', async (args) => {
		const proc = spawnDaemon(args);
		const exit = await within(proc.exited, 15_000, 'exit');
		expect(exit.code).toBe(2);
		expect(proc.stderr()).toMatch(/bad value for --\w[\w-]*/);
		expect(proc.stderr()).toMatch(/usage: veloran-daemon/);
	});
});

describe('parent watchdog', () => {
	it.each([
		{ args: ['--parent-watchdog'], exits: true },
		{ args: [], exits: false }
	])('with $args, the end of standard input ends the daemon: $exits', async ({ args, exits }) => {
		// The host's own arguments: the port and, then, the watchdog.
		const port = await freePort();
		const proc = spawnDaemon(['--bridge-port', String(port), ...args]);
		expect(await proc.listening()).toBe(port);
		await greets(port);
		proc.child.stdin!.end();
		if (exits) {
			const exit: Exit = await within(proc.exited, 5000, 'exit after stdin closed');
			expect(exit).toEqual({ code: 0, signal: null });
			expect(proc.stderr()).toMatch(/stopping: standard input closed/);
		} else {
			await sleep(700);
			expect(isAlive(proc.pid)).toBe(true);
			await greets(port);
		}
	});

	it('ends the daemon when its parent goes away while standard input stays open', async () => {
		// A shell starts the daemon in the background with standard input from a pipe this test holds open.
		const shell = spawnDaemon(['-c', `"${LAUNCHER}" --bridge-port 0 --parent-watchdog <&3 & echo $!; wait`], {
			command: 'sh',
			stdio: ['ignore', 'pipe', 'pipe', 'pipe']
		});
		let daemonPid = 0;
		shell.child.stdout!.removeAllListeners('data');
		const pidLine = new Promise<number>((resolve) => shell.child.stdout!.once('data', (d) => resolve(Number(String(d).trim()))));
		daemonPid = await within(pidLine, 5000, 'pid');
		cleanups.push(() => endProcess(daemonPid));
		await shell.listening();
		expect(isAlive(daemonPid)).toBe(true);

		process.kill(shell.pid, 'SIGKILL');
		const deadline = Date.now() + 5000;
		while (isAlive(daemonPid) && Date.now() < deadline) await sleep(50);
		expect(isAlive(daemonPid)).toBe(false);
		expect(shell.stderr()).toMatch(/stopping: parent process changed/);
	});
});

describe('launcher', () => {
	it.each([
		{ how: 'through a symlink, from another directory', setup: (dir: string) => (symlinkSync(LAUNCHER, join(dir, 'veloran-daemon')), { command: join(dir, 'veloran-daemon'), cwd: dir, env: {} }) },
		{ how: 'by a relative path', setup: () => ({ command: '../veloran-daemon', cwd: join(DAEMON_DIR, 'src'), env: {} }) },
		{
			how: 'as a copy that is told where the sources are',
			setup: (dir: string) => (copyFileSync(LAUNCHER, join(dir, 'veloran-daemon')), { command: join(dir, 'veloran-daemon'), cwd: '/', env: { VELORAN_DEV_DAEMON_DIR: DAEMON_DIR } })
		}
	])('runs the daemon when reached $how, and ends it cleanly on SIGTERM', async ({ setup }) => {
		const dir = mkdtempSync(join(tmpdir(), 'veloran-daemon-'));
		cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
		const { command, cwd, env } = setup(dir);
		const proc = spawnDaemon(['--bridge-port', '0'], { command, cwd, env: { ...process.env, ...env } });
		const port = await proc.listening();
		await greets(port);
		process.kill(proc.pid, 'SIGTERM');
		expect(await within(proc.exited, 5000, 'exit on SIGTERM')).toEqual({ code: 0, signal: null });
	});

	it('says where it looked when a copy cannot find the sources', async () => {
		const dir = mkdtempSync(join(tmpdir(), 'veloran-daemon-'));
		cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
		mkdirSync(join(dir, 'bin'));
		copyFileSync(LAUNCHER, join(dir, 'bin', 'veloran-daemon'));
		const env = { ...process.env };
		delete env.VELORAN_DEV_DAEMON_DIR;
		const proc = spawnDaemon([], { command: join(dir, 'bin', 'veloran-daemon'), env });
		expect((await within(proc.exited, 5000, 'exit')).code).toBe(127);
		expect(proc.stderr()).toContain('cannot find src/main.ts');
	});
});
