// A minimal WebDriver client for WebKitWebDriver driving the cockpit.
import type { ChildProcess } from 'node:child_process';
import { freePort, killTree, start, waitFor } from './processes.ts';

type Json = unknown;

export class WebDriverError extends Error {}

export class Driver {
	private constructor(
		readonly process: ChildProcess,
		readonly base: string
	) {}

	/** Starts WebKitWebDriver; `env` reaches the browser it launches. */
	static async start(env: NodeJS.ProcessEnv = {}): Promise<Driver> {
		const port = await freePort();
		const child = start('WebKitWebDriver', [`--port=${port}`], env);
		const driver = new Driver(child, `http://127.0.0.1:${port}`);
		await waitFor('WebKitWebDriver', async () => ((await fetch(`${driver.base}/status`)).ok ? true : undefined));
		return driver;
	}

	async request(method: string, path: string, body?: Json): Promise<Json> {
		const send = async () => {
			const response = await fetch(this.base + path, {
				method,
				headers: body === undefined ? undefined : { 'content-type': 'application/json' },
				body: body === undefined ? undefined : JSON.stringify(body)
			});
			return { ok: response.ok, reply: (await response.json()) as { value: Json & { error?: string; message?: string } } };
		};
		let { ok, reply } = await send();
		// Now and then, on a loaded machine and mostly with the slowed
		// sanitizer build, WebKitWebDriver answers a script with a bare
		// "unknown error" (no message): the browser's answer did not reach it in
		// a form it could read. Such a script runs once more, and the run says
		// so: most scripts only read, and one that acts twice at worst fails
		// the test as the bare error would have.
		if (!ok && reply.value?.error === 'unknown error' && !reply.value?.message && /\/execute\//.test(path)) {
			console.warn(`${method} ${path}: a bare "unknown error" from WebKitWebDriver; running the script once more`);
			({ ok, reply } = await send());
		}
		if (!ok) {
			throw new WebDriverError(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
		}
		return reply.value;
	}

	/** Starts `binary` with `args` and drives it. */
	newSession = (binary: string, args: string[]) => this.openSession({ binary, args: ['--automation', ...args] });

	/**
	 * Drives a cockpit that runs already, started under automation with its
	 * inspector server at `address` (host:port, its WEBKIT_INSPECTOR_SERVER).
	 */
	attachSession = (address: string) => this.openSession({ targetAddress: address });

	private async openSession(browserOptions: Record<string, Json>): Promise<Session> {
		const value = (await this.request('POST', '/session', {
			capabilities: {
				alwaysMatch: { browserName: 'veloran-cockpit', 'webkitgtk:browserOptions': browserOptions }
			}
		})) as { sessionId: string };
		return new Session(this, value.sessionId);
	}

	stop(): void {
		if (this.process.pid) killTree(this.process.pid);
	}
}

export class Session {
	constructor(
		readonly driver: Driver,
		readonly id: string
	) {}

	private call(method: string, path: string, body?: Json) {
		return this.driver.request(method, `/session/${this.id}${path}`, body);
	}

	url = async () => (await this.call('GET', '/url')) as string;
	title = async () => (await this.call('GET', '/title')) as string;
	windowRect = async () => (await this.call('GET', '/window/rect')) as { width: number; height: number };

	/** Runs a function body in the page and returns its result. */
	execute = async <T>(script: string, ...args: Json[]) =>
		(await this.call('POST', '/execute/sync', { script, args })) as T;

	/** Runs a body whose last argument is the callback to call with the result. */
	executeAsync = async <T>(script: string, ...args: Json[]) =>
		(await this.call('POST', '/execute/async', { script, args })) as T;

	/** Calls a host operation from the page: {ok, value} or {ok: false, error}. */
	invoke = (op: string, args?: Json) =>
		this.executeAsync<{ ok: boolean; value?: Json; error?: string }>(
			`const [op, args, done] = arguments;
			 window.__veloranIpc.invoke(op, args).then(
			   (value) => done({ ok: true, value }),
			   (error) => done({ ok: false, error: String(error && error.message) }));`,
			op,
			args ?? null
		);

	/**
	 * Clicks the first element that matches `selector` (CSS, or XPath when it
	 * starts with "//") the way a pointer would: a user gesture for the page.
	 */
	async click(selector: string): Promise<void> {
		const using = selector.startsWith('//') ? 'xpath' : 'css selector';
		const found = (await this.call('POST', '/element', { using, value: selector })) as Record<string, string>;
		await this.call('POST', `/element/${found['element-6066-11e4-a52e-4f735466cecf']}/click`, {});
	}

	/** Presses and releases each key in turn, as a keyboard would. */
	pressKeys = (...keys: string[]) =>
		this.call('POST', '/actions', {
			actions: [
				{
					type: 'key',
					id: 'keyboard',
					actions: keys.flatMap((value) => [
						{ type: 'keyDown', value },
						{ type: 'keyUp', value }
					])
				}
			]
		});

	screenshot = async () => Buffer.from((await this.call('GET', '/screenshot')) as string, 'base64');

	closeWindow = () => this.call('DELETE', '/window');

	async end(): Promise<void> {
		try {
			await this.call('DELETE', '');
		} catch {
			// the browser may already be gone
		}
	}
}
