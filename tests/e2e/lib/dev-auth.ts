// The development sign-in service at the address this build points the page
// at, started for a test file and ended by its PID.
import { join, resolve } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { buildSettings } from './cockpit.ts';
import { killTree, start, waitFor, waitForFreePort } from './processes.ts';

const launcher = resolve(import.meta.dirname, '..', '..', '..', 'tools', 'dev-auth', 'veloran-dev-auth');

export class DevAuth {
	private output = '';
	private constructor(
		readonly process: ChildProcess,
		readonly base: string
	) {
		process.stderr?.on('data', (chunk) => (this.output += String(chunk)));
		process.stdout?.on('data', (chunk) => (this.output += String(chunk)));
	}

	static async start(extra: string[] = []): Promise<DevAuth> {
		const base = new URL(buildSettings.authApiBaseUrl);
		await waitForFreePort(Number(base.port), 'the sign-in service');
		const child = start(launcher, ['--port', base.port, '--client-id', buildSettings.clientId, '--auto-approve', ...extra]);
		const auth = new DevAuth(child, buildSettings.authApiBaseUrl);
		await waitFor(
			'the sign-in service',
			() => {
				if (child.exitCode !== null) throw new Error(`the sign-in service ended: ${auth.output}`);
				return auth.output.includes('auth service listening') ? true : undefined;
			},
			45_000
		);
		return auth;
	}

	/** Calls one of the service's development controls. */
	async control(path: string, body?: unknown): Promise<unknown> {
		const response = await fetch(join(this.base, path), {
			method: body === undefined ? 'GET' : 'POST',
			headers: body === undefined ? undefined : { 'content-type': 'application/json' },
			body: body === undefined ? undefined : JSON.stringify(body)
		});
		return response.json();
	}

	log(): string {
		return this.output;
	}

	stop(): void {
		if (this.process.pid) killTree(this.process.pid);
	}
}
