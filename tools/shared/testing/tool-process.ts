// For the tools' tests: starts a tool's real process, keeps what it writes,
// and makes sure every process a test starts is ended by its process id.

import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';

export interface Exit {
	code: number | null;
	signal: NodeJS.Signals | null;
}

export interface ToolProcess {
	readonly child: ChildProcess;
	readonly pid: number;
	/** Everything written to stderr so far. */
	stderr(): string;
	/** Everything written to stdout so far. */
	stdout(): string;
	readonly exited: Promise<Exit>;
	/** Resolves with the first line of stderr that matches `pattern`; fails when the process ends first. */
	waitForLine(pattern: RegExp, timeoutMs: number): Promise<string>;
}

const started = new Set<ChildProcess>();

/** Starts `command`; `what` names it in failures ("the daemon"). Standard input is a pipe unless `options.stdio` says otherwise. */
export function spawnTool(what: string, command: string, args: string[], options: SpawnOptions = {}): ToolProcess {
	const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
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

	const waitForLine = (pattern: RegExp, timeoutMs: number) =>
		new Promise<string>((resolve, reject) => {
			const check = () => {
				const line = err.split('\n').find((l) => pattern.test(l));
				if (line !== undefined) return done(() => resolve(line));
				if (child.exitCode !== null || child.signalCode !== null) {
					done(() => reject(new Error(`${what} ended before ${pattern}; stderr:\n${err}`)));
				}
			};
			const timer = setTimeout(() => done(() => reject(new Error(`no ${pattern} within ${timeoutMs} ms; stderr:\n${err}`))), timeoutMs);
			const done = (then: () => void) => {
				clearTimeout(timer);
				watchers.delete(check);
				then();
			};
			watchers.add(check);
			check();
		});

	return { child, pid: child.pid, stderr: () => err, stdout: () => out, exited, waitForLine };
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

/** Ends every process that the tests of this file started and that still runs. */
export async function endAllStarted(): Promise<void> {
	await Promise.all(
		[...started].map(async (c) => {
			if (c.pid !== undefined) await endProcess(c.pid);
			if (c.exitCode === null && c.signalCode === null) await new Promise((r) => c.once('exit', r));
		})
	);
}
