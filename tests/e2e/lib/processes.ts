// Small helpers around the processes a scenario starts.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';

export async function freePort(): Promise<number> {
	return new Promise((resolve, reject) => {
		const server = createServer();
		server.unref();
		server.on('error', reject);
		server.listen(0, '127.0.0.1', () => {
			const address = server.address();
			server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
		});
	});
}

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Whether nobody listens on 127.0.0.1:`port`. */
function portFree(port: number): Promise<boolean> {
	return new Promise((resolve) => {
		const probe = createServer();
		probe.once('error', () => resolve(false));
		probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
	});
}

/**
 * Waits until the build's fixed `port` is free. The suite normally runs in a
 * network namespace of its own (scripts/with-test-env), where it always is;
 * on the machine's shared loopback another run or a `make run` may hold it
 * for a while, and the test waits for it (and says so) rather than disturb it.
 */
export async function waitForFreePort(port: number, what: string, timeoutMs = 180_000): Promise<void> {
	const deadline = Date.now() + timeoutMs;
	let said = false;
	while (!(await portFree(port))) {
		if (Date.now() > deadline) throw new Error(`port ${port} for ${what} stayed taken for ${timeoutMs / 1000} s`);
		if (!said) console.warn(`waiting for port ${port} (${what}): another program holds it`);
		said = true;
		await sleep(1000); // paces the checks while another program holds the port
	}
}

/** Polls `probe` until it returns a value other than undefined. */
export async function waitFor<T>(what: string, probe: () => T | undefined | Promise<T | undefined>, timeoutMs = 15_000): Promise<T> {
	const deadline = Date.now() + timeoutMs;
	let lastError: unknown;
	while (Date.now() < deadline) {
		try {
			const value = await probe();
			if (value !== undefined) return value;
		} catch (error) {
			lastError = error;
		}
		await sleep(50); // the polling interval
	}
	throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ''}`);
}

/** Whether a process runs; a zombie (ended, not yet reaped) does not count. */
export function isRunning(pid: number): boolean {
	try {
		const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
		const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
		return state !== 'Z' && state !== 'X';
	} catch {
		return false;
	}
}

export function parentOf(pid: number): number {
	const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
	return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

export function residentKiB(pid: number): number {
	const status = readFileSync(`/proc/${pid}/status`, 'utf8');
	const match = /VmRSS:\s+(\d+) kB/.exec(status);
	return match ? Number(match[1]) : 0;
}

/** Ends a process and everything it started, by PID. */
export function killTree(pid: number): void {
	for (const child of childrenOf(pid)) killTree(child);
	try {
		process.kill(pid, 'SIGKILL');
	} catch {
		// already gone
	}
}

function childrenOf(pid: number): number[] {
	try {
		const tasks = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
		return tasks ? tasks.split(/\s+/).map(Number) : [];
	} catch {
		return [];
	}
}

export function start(command: string, args: string[], env: NodeJS.ProcessEnv = {}): ChildProcess {
	return spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
}
