// Starts the real daemon through its launcher script, as the host does, and
// makes sure every process a test starts is ended by its process id.

import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const LAUNCHER = fileURLToPath(new URL('../../veloran-daemon', import.meta.url));
export const DAEMON_DIR = fileURLToPath(new URL('../..', import.meta.url));

export interface Exit {
	code: number | null;
	signal: NodeJS.Signals | null;
}

export interface DaemonProcess {
	readonly child: ChildProcess;
	readonly pid: number;
	/** Everything written to stderr so far. */
	stderr(): string;
	readonly exited: Promise<Exit>;
	/** Resolves with the bridge port once the daemon says it listens. */
	listening(timeoutMs?: number): Promise<number>;
	/** Resolves when stderr holds a line matching `pattern`. */
	waitForLine(pattern: RegExp, timeoutMs?: number): Promise<string>;
}

const started = new Set<ChildProcess>();

export function spawnDaemon(args: string[], options: SpawnOptions & { command?: string } = {}): DaemonProcess {
	const { command = LAUNCHER, ...spawnOptions } = options;
	const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...spawnOptions });
	if (child.pid === undefined) throw new Error(`could not start ${command}`);
	started.add(child);
	let text = '';
	const watchers = new Set<() => void>();
	child.stderr?.setEncoding('utf8');
	child.stderr?.on('data', (chunk: string) => {
		text += chunk;
		for (const w of [...watchers]) w();
	});
	child.stdout?.resume();
	const exited = new Promise<Exit>((resolve) => {
		child.on('exit', (code, signal) => {
			started.delete(child);
			resolve({ code, signal });
			for (const w of [...watchers]) w();
		});
	});

	const waitForLine = (pattern: RegExp, timeoutMs = 15_000) =>
		new Promise<string>((resolve, reject) => {
			const check = () => {
				const line = text.split('\n').find((l) => pattern.test(l));
				if (line !== undefined) return done(() => resolve(line));
				if (child.exitCode !== null || child.signalCode !== null) {
					done(() => reject(new Error(`daemon ended before ${pattern}; stderr:\n${text}`)));
				}
			};
			const timer = setTimeout(() => done(() => reject(new Error(`no ${pattern} within ${timeoutMs} ms; stderr:\n${text}`))), timeoutMs);
			const done = (then: () => void) => {
				clearTimeout(timer);
				watchers.delete(check);
				then();
			};
			watchers.add(check);
			check();
		});

	return {
		child,
		pid: child.pid,
		stderr: () => text,
		exited,
		waitForLine,
		listening: async (timeoutMs) => {
			const line = await waitForLine(/bridge listening on ws:\/\/127\.0\.0\.1:\d+/, timeoutMs);
			return Number(/:(\d+)\s*$/.exec(line)![1]);
		}
	};
}

/** Starts a daemon on a free port and waits until its bridge listens. */
export async function startDaemon(args: string[] = []): Promise<{ proc: DaemonProcess; url: string; port: number }> {
	const proc = spawnDaemon(['--bridge-port', '0', ...args]);
	const port = await proc.listening();
	return { proc, port, url: `ws://127.0.0.1:${port}` };
}

export function isAlive(pid: number): boolean {
	try {
		process.kill(pid, 0);
		return true;
	} catch {
		return false;
	}
}

/** Ends a process by its id: SIGTERM, then SIGKILL if it lingers. */
export async function endProcess(pid: number, graceMs = 2000): Promise<void> {
	if (!isAlive(pid)) return;
	try {
		process.kill(pid, 'SIGTERM');
	} catch {
		return;
	}
	const deadline = Date.now() + graceMs;
	while (Date.now() < deadline) {
		if (!isAlive(pid)) return;
		await new Promise((r) => setTimeout(r, 25));
	}
	try {
		process.kill(pid, 'SIGKILL');
	} catch {
		// Already gone.
	}
}

/** Ends every daemon that the tests of this file started and that still runs. */
export async function endAllDaemons(): Promise<void> {
	const children = [...started];
	await Promise.all(
		children.map(async (c) => {
			if (c.pid !== undefined) await endProcess(c.pid);
			if (c.exitCode === null && c.signalCode === null) await new Promise((r) => c.once('exit', r));
		})
	);
}
