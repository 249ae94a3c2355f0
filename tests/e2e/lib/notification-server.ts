// The tests' notification server (tests/host/notification_standin) as a
// process on the test session's bus: its events as they came, and its
// commands.
import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir } from './cockpit.ts';
import { killTree, waitFor } from './processes.ts';

export interface ServerEvent {
	event: string;
	id?: number;
	replacesId?: number;
	appName?: string;
	icon?: string;
	summary?: string;
	body?: string;
	actions?: string[];
	desktopEntry?: string;
	urgency?: number;
	expireTimeout?: number;
	name?: string;
	command?: string;
}

export class NotificationServer {
	events: ServerEvent[] = [];
	private constructor(private readonly process: ChildProcess) {
		createInterface({ input: process.stdout! }).on('line', (line) => this.events.push(JSON.parse(line)));
	}
	static async start(): Promise<NotificationServer> {
		const child = spawn(join(buildDir, 'tests', 'host', 'notification-standin'), ['--screen-saver'], {
			stdio: ['pipe', 'pipe', 'inherit']
		});
		const server = new NotificationServer(child);
		await waitFor('the notification server', () => server.events.find((e) => e.event === 'ready'));
		return server;
	}
	/** Sends a command and waits until the server carried it out. */
	async command(line: string): Promise<void> {
		const done = this.events.length;
		this.process.stdin!.write(`${line}\n`);
		await waitFor(`the server to ${line}`, () =>
			this.events.slice(done).some((e) => e.event === 'done' && e.command === line) ? true : undefined
		);
	}
	notified(from = 0) {
		return this.events.slice(from).filter((e) => e.event === 'notify');
	}
	closed(from = 0) {
		return this.events.slice(from).filter((e) => e.event === 'close').map((e) => e.id);
	}
	/** The newest notification whose body names approval `id` ("tap <id>"). */
	latestFor(text: string) {
		return this.notified().filter((e) => e.body?.includes(text)).at(-1);
	}
	stop() {
		killTree(this.process.pid!);
	}
}

