// Runs the development daemon from the source tree through its launcher and
// reads what it says on standard error. Outside the suite's own network
// namespace the bridge port may be held by another run for a while (7878 is
// the product's fixed port): a start that finds it taken waits and tries
// again instead of disturbing that run.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { WebSocket } from 'ws';
import { isRunning, killTree, sleep, waitFor } from './processes.ts';

export const DEV_DAEMON = resolve(import.meta.dirname, '..', '..', '..', 'tools', 'dev-daemon', 'veloran-daemon');

/** The daemon's exit status when its bridge port is taken. */
const EXIT_PORT_TAKEN = 3;

export interface DevDaemon {
	readonly pid: number;
	readonly port: number;
	/** Everything the daemon wrote to standard error so far, line by line. */
	lines(): string[];
	/** Waits for a line matching `pattern` that comes after the first `after` lines. */
	waitForLine(pattern: RegExp, options?: { after?: number; timeoutMs?: number }): Promise<RegExpExecArray>;
	/** Ends the daemon (SIGTERM, then SIGKILL) and waits until it is gone. */
	stop(): Promise<void>;
}

interface Attempt {
	child: ChildProcess;
	text: () => string;
	exit: Promise<number | null>;
}

function launch(args: string[]): Attempt {
	const child = spawn(DEV_DAEMON, args, { stdio: ['ignore', 'ignore', 'pipe'] });
	let text = '';
	child.stderr!.setEncoding('utf8');
	child.stderr!.on('data', (chunk: string) => (text += chunk));
	const exit = new Promise<number | null>((done) => child.once('exit', (code) => done(code)));
	return { child, text: () => text, exit };
}

/**
 * Starts the daemon with `args` on `port` and resolves once its bridge
 * listens. While the port is taken it retries every second for up to
 * `portWaitMs`.
 */
export async function startDevDaemon(
	args: string[],
	{ port = 7878, portWaitMs = 180_000 }: { port?: number; portWaitMs?: number } = {}
): Promise<DevDaemon> {
	const deadline = Date.now() + portWaitMs;
	let said = false;
	for (;;) {
		const attempt = launch(['--bridge-port', String(port), ...args]);
		let exited: number | null | undefined;
		void attempt.exit.then((code) => (exited = code));
		try {
			await waitFor('the daemon to listen or end', () =>
				/bridge listening on ws:\/\/127\.0\.0\.1:\d+/.test(attempt.text()) || exited !== undefined ? true : undefined
			);
		} catch (error) {
			if (attempt.child.pid) killTree(attempt.child.pid);
			throw new Error(`${String(error)}; stderr:\n${attempt.text()}`);
		}
		if (exited === undefined) return running(attempt, port);
		if (exited !== EXIT_PORT_TAKEN || Date.now() > deadline) {
			throw new Error(`the daemon ended with status ${exited}; stderr:\n${attempt.text()}`);
		}
		if (!said) console.warn(`waiting for port ${port} (the development daemon): another program holds it`);
		said = true;
		await sleep(1000); // paces the retries while another program holds the port
	}
}

function running({ child, text, exit }: Attempt, port: number): DevDaemon {
	const pid = child.pid!;
	const lines = () => text().split('\n').filter((line) => line !== '');
	return {
		pid,
		port,
		lines,
		waitForLine: (pattern, { after = 0, timeoutMs = 15_000 } = {}) =>
			waitFor(
				`a daemon line matching ${pattern}`,
				() => {
					for (const line of lines().slice(after)) {
						const match = pattern.exec(line);
						if (match) return match;
					}
					if (!isRunning(pid)) throw new Error(`the daemon ended; stderr:\n${text()}`);
					return undefined;
				},
				timeoutMs
			),
		async stop() {
			if (!isRunning(pid)) return;
			child.kill('SIGTERM');
			// Three seconds of grace to stop by itself, then it is killed.
			const ended = await Promise.race([exit.then(() => true), sleep(3000).then(() => false)]);
			if (!ended) killTree(pid);
			await exit;
		}
	};
}

/** The device list a daemon gives a client that asks for it, as the page asks. */
export async function daemonDevices(port: number): Promise<{ id: string; name: string }[]> {
	const socket = new WebSocket(`ws://127.0.0.1:${port}`);
	try {
		return await new Promise((done, fail) => {
			socket.once('error', fail);
			socket.once('open', () => socket.send(JSON.stringify({ type: 'requestDevices' })));
			socket.on('message', (data) => {
				const message = JSON.parse(String(data)) as { type: string; devices?: { id: string; name: string }[] };
				if (message.type === 'devices') done(message.devices ?? []);
			});
		});
	} finally {
		socket.close();
	}
}
