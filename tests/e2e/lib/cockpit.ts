// Runs test copies of the cockpit through WebDriver. Each copy lives in its
// own folder with a launcher that records the host's PID, standard error
// and exit status, and (unless a test says otherwise) a stand-in daemon.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Driver, Session } from './webdriver.ts';
import { killTree, waitFor } from './processes.ts';

export const repo = resolve(import.meta.dirname, '..', '..', '..');
export const buildDir = process.env.VELORAN_BUILD_DIR ?? join(repo, 'build');
export const screenshotDir = join(buildDir, 'e2e-screenshots');

// `program` is a shell word: the copy beside the launcher, or a packaged program.
const launcherScript = (program: string) => `#!/bin/sh
# Starts the cockpit and records what happens to it.
dir=$(dirname "$0")
${program} "$@" 2>>"$dir/stderr.log" &
child=$!
echo "$child" >> "$dir/cockpits.log"
wait "$child"
echo "$child $?" >> "$dir/exits.log"
`;

export interface Install {
	dir: string;
	launcher: string;
}

/**
 * A folder holding a copy of the cockpit, its launcher and a daemon beside
 * it: the stand-in (default), the development daemon, or none.
 */
export function prepareInstall(options: { daemon?: 'standin' | 'dev' | 'none' } = {}): Install {
	const root = process.env.VELORAN_TEST_SCRATCH ?? '/tmp';
	const dir = mkdtempSync(join(root, 'install-'));
	copyFileSync(join(buildDir, 'host', 'veloran-cockpit'), join(dir, 'veloran-cockpit'));
	const daemon = options.daemon ?? 'standin';
	if (daemon === 'standin') {
		copyFileSync(join(import.meta.dirname, '..', 'fixtures', 'standin-daemon'), join(dir, 'veloran-daemon'));
	} else if (daemon === 'dev') {
		copyFileSync(join(buildDir, 'host', 'veloran-daemon'), join(dir, 'veloran-daemon'));
	}
	writeFileSync(join(dir, 'launch'), launcherScript('"$dir/veloran-cockpit"'), { mode: 0o755 });
	return { dir, launcher: join(dir, 'launch') };
}

/**
 * A folder with a launcher for a program that lives elsewhere (an installed
 * or extracted package, an AppImage), recorded as a copy's launcher records it.
 */
export function prepareLauncher(program: string): Install {
	const dir = mkdtempSync(join(process.env.VELORAN_TEST_SCRATCH ?? '/tmp', 'launcher-'));
	writeFileSync(join(dir, 'launch'), launcherScript(`'${program.replaceAll("'", `'\\''`)}'`), { mode: 0o755 });
	return { dir, launcher: join(dir, 'launch') };
}

const readLines = (path: string) =>
	existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter((line) => line !== '') : [];

export class Cockpit {
	private constructor(
		readonly install: Install,
		readonly driver: Driver,
		readonly session: Session,
		readonly pid: number
	) {}

	/** Starts a cockpit from `install` and waits until its page can call the host. */
	static async launch(install: Install, options: { args?: string[]; env?: NodeJS.ProcessEnv } = {}) {
		const known = readLines(join(install.dir, 'cockpits.log')).length;
		const driver = await Driver.start(options.env);
		try {
			const session = await driver.newSession(install.launcher, options.args ?? []);
			const pid = await waitFor('the cockpit to start', () => {
				const pids = readLines(join(install.dir, 'cockpits.log'));
				return pids.length > known ? Number(pids[known]) : undefined;
			});
			const cockpit = new Cockpit(install, driver, session, pid);
			await cockpit.waitForPage();
			return cockpit;
		} catch (error) {
			driver.stop();
			// What the host said is usually why: a web process that could not start, a crash.
			const path = join(install.dir, 'stderr.log');
			const said = existsSync(path) ? readFileSync(path, 'utf8').split('\n').slice(-20).join('\n') : '';
			throw said ? new Error(`${String(error)}\nthe cockpit's standard error ends:\n${said}`, { cause: error }) : error;
		}
	}

	/**
	 * Drives a cockpit that runs already, started under automation by another
	 * (one restarted by its own update): `pid` is its process, `address` its
	 * inspector server. What it writes to standard error goes where its
	 * starter's did, `install`'s log; its exit status is nobody's to record.
	 */
	static async attach(install: Install, pid: number, address: string): Promise<Cockpit> {
		const driver = await Driver.start();
		try {
			const cockpit = new Cockpit(install, driver, await driver.attachSession(address), pid);
			await cockpit.waitForPage();
			return cockpit;
		} catch (error) {
			driver.stop();
			throw error;
		}
	}

	async waitForPage(): Promise<void> {
		await waitFor('the page to load', async () => {
			const ready = await this.session.execute<boolean>(
				"return document.readyState === 'complete' && typeof window.__veloranIpc === 'object';"
			);
			return ready ? true : undefined;
		});
	}

	/**
	 * What the host and its processes wrote to standard error, less one line
	 * that is the test's own doing: under WebDriver the web process, which
	 * has no network in its sandbox, cannot reach the driver's inspector
	 * server and warns about it (GLib puts a line end before the warning).
	 */
	stderr(): string {
		const path = join(this.install.dir, 'stderr.log');
		const text = existsSync(path) ? readFileSync(path, 'utf8') : '';
		return text.replace(/\n\*\* \(WebKitWebProcess:\d+\): WARNING \*\*: [\d:.]+: RemoteInspector failed to connect to inspector server at: [^\n]*\n/g, '');
	}

	/** The stand-in daemons this cockpit launched: pid and arguments. */
	daemons(): { pid: number; args: string[] }[] {
		return readLines(join(this.install.dir, 'daemons.log'))
			.map((line) => line.split(' '))
			.filter(([, parent]) => Number(parent) === this.pid)
			.map(([pid, , ...args]) => ({ pid: Number(pid), args }));
	}

	/** The exit status once the process has ended. */
	exitStatus(): Promise<number> {
		return waitFor('the cockpit to exit', () => {
			const line = readLines(join(this.install.dir, 'exits.log')).find((l) => l.startsWith(`${this.pid} `));
			return line === undefined ? undefined : Number(line.split(' ')[1]);
		});
	}

	async saveScreenshot(name: string): Promise<void> {
		mkdirSync(screenshotDir, { recursive: true });
		writeFileSync(join(screenshotDir, `${name}.png`), await this.session.screenshot());
	}

	/**
	 * Ends everything this cockpit started, whatever state it is in; then
	 * fails if a sanitizer build reported an error on standard error (GCC's
	 * UBSan writes there even when told to log to files).
	 */
	async dispose(): Promise<void> {
		await this.session.end();
		for (const { pid } of this.daemons()) killTree(pid);
		killTree(this.pid);
		this.driver.stop();
		const said = this.stderr();
		const report = /^.*(runtime error:|ERROR: \w+Sanitizer)[^]*/m.exec(said);
		if (report) throw new Error(`a sanitizer reported an error in the cockpit:\n${report[0].slice(0, 4000)}`);
	}
}

/** The deployment values this build of the cockpit was made with. */
export const buildSettings = JSON.parse(readFileSync(join(buildDir, 'build-settings.json'), 'utf8')) as {
	authorizeUrl: string;
	authApiBaseUrl: string;
	clientId: string;
	accountApiBaseUrl: string;
	relayUrl: string;
	updateEndpoint: string;
	bundleType: string;
};
