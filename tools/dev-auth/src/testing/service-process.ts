// Starts the real service through its launcher (the process handling every
// tool's tests share is in tools/shared/testing).

import type { SpawnOptions } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { endAllStarted, spawnTool, type ToolProcess } from '../../../shared/testing/tool-process.ts';

export { endProcess, isAlive, type Exit } from '../../../shared/testing/tool-process.ts';

export const LAUNCHER = fileURLToPath(new URL('../../veloran-dev-auth', import.meta.url));
export const SERVICE_DIR = fileURLToPath(new URL('../..', import.meta.url));

export interface ServiceProcess extends ToolProcess {
	/** Resolves with the port once the service says it listens. */
	listening(timeoutMs?: number): Promise<number>;
}

export function spawnService(args: string[], options: SpawnOptions & { command?: string } = {}): ServiceProcess {
	const { command = LAUNCHER, ...spawnOptions } = options;
	const proc = spawnTool('the service', command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...spawnOptions });
	return {
		...proc,
		listening: async (timeoutMs = 45_000) => {
			const line = await proc.waitForLine(/^auth service listening on http:\/\/127\.0\.0\.1:\d+$/, timeoutMs);
			return Number(/:(\d+)$/.exec(line)![1]);
		}
	};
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

/** Ends every service that the tests of this file started and that still runs. */
export const endAllServices = endAllStarted;
