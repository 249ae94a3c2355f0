// Starts the real daemon through its launcher script, as the host does (the
// process handling every tool's tests share is in tools/shared/testing).

import type { SpawnOptions } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { endAllStarted, spawnTool, type ToolProcess } from '../../../shared/testing/tool-process.ts';

export { endProcess, isAlive, type Exit } from '../../../shared/testing/tool-process.ts';

export const LAUNCHER = fileURLToPath(new URL('../../veloran-daemon', import.meta.url));
export const DAEMON_DIR = fileURLToPath(new URL('../..', import.meta.url));

export interface DaemonProcess extends ToolProcess {
	/** Resolves with the bridge port once the daemon says it listens. */
	listening(timeoutMs?: number): Promise<number>;
	/** Resolves when stderr holds a line matching `pattern`. */
	waitForLine(pattern: RegExp, timeoutMs?: number): Promise<string>;
}

export function spawnDaemon(args: string[], options: SpawnOptions & { command?: string } = {}): DaemonProcess {
	const { command = LAUNCHER, ...spawnOptions } = options;
	const proc = spawnTool('daemon', command, args, spawnOptions);
	const waitForLine = (pattern: RegExp, timeoutMs = 15_000) => proc.waitForLine(pattern, timeoutMs);
	return {
		...proc,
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

/** Ends every daemon that the tests of this file started and that still runs. */
export const endAllDaemons = endAllStarted;
