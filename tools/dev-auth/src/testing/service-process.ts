// Starts the real service through its launcher, and makes sure every process
// a test starts is ended by its process id.

import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const LAUNCHER = fileURLToPath(new URL('../../veloran-dev-auth', import.meta.url));
export const SERVICE_DIR = fileURLToPath(new URL('../..', import.meta.url));

export interface Exit {
	code: number | null;
	signal: NodeJS.Signals | null;
}

export interface ServiceProcess {
	readonly child: ChildProcess;
	readonly pid: number;
	/** Everything written to stderr so far. */
	stderr(): string;
	/** Everything written to stdout so far. */
	stdout(): string;
	readonly exited: Promise<Exit>;
	/** Resolves with the port once the service says it listens. */
	listening(timeoutMs?: number): Promise<number>;
}

const started = new Set<ChildProcess>();

export function spawnService(args: string[], options: SpawnOptions & { command?: string } = {}): ServiceProcess {
	const { command = LAUNCHER, ...spawnOptions } = options;
	const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...spawnOptions });
	if (child.pid === undefined) throw new Error(`could not start ${command}`);
	started.add(child);
	let err = '';
	let out = '';
	const watchers = new Set<() => void>();
	const wake = () => {
		for (const w of [...watchers]) w();
	};
	child.stderr?.setEncoding('utf8');
	child.stderr?.on('data', (chunk: string) => {
		err += chunk;
		wake();
	});
	child.stdout?.setEncoding('utf8');
	child.stdout?.on('data', (chunk: string) => {
		out += chunk;
	});
	const exited = new Promise<Exit>((resolve) => {
		child.on('exit', (code, signal) => {
			started.delete(child);
			resolve({ code, signal });
			wake();
		});
	});

	const listening = (timeoutMs = 45_000) =>
		new Promise<number>((resolve, reject) => {
			const pattern = /^auth service listening on http:\/\/127\.0\.0\.1:(\d+)$/m;
			const check = () => {
				const m = pattern.exec(err);
				if (m) return done(() => resolve(Number(m[1])));
				if (child.exitCode !== null || child.signalCode !== null) done(() => reject(new Error(`the service ended before listening; stderr:\n${err}`)));
			};
			const timer = setTimeout(() => done(() => reject(new Error(`not listening within ${timeoutMs} ms; stderr:\n${err}`))), timeoutMs);
			const done = (then: () => void) => {
				clearTimeout(timer);
				watchers.delete(check);
				then();
			};
			watchers.add(check);
			check();
		});

	return { child, pid: child.pid, stderr: () => err, stdout: () => out, exited, listening };
}

export interface RunningService {
	proc: ServiceProcess;
	port: number;
	/** http://127.0.0.1:PORT */
	base: string;
}

/** Starts the service on a free port and waits until it listens. */
export async function startService(args: string[] = []): Promise<RunningService> {
	const proc = spawnService(['--port', '0', ...args]);
	const port = await proc.listening();
	return { proc, port, base: `http://127.0.0.1:${port}` };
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

/** Ends every service that the tests of this file started and that still runs. */
export async function endAllServices(): Promise<void> {
	await Promise.all(
		[...started].map(async (c) => {
			if (c.pid !== undefined) await endProcess(c.pid);
			if (c.exitCode === null && c.signalCode === null) await new Promise((r) => c.once('exit', r));
		})
	);
}
