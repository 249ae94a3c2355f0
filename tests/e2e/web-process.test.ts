// The page's web process: sandboxed wherever bwrap can make a sandbox, and
// when it ends under the window the host brings the page back, and stops
// trying when the process keeps dying. WebKit ends the WebDriver session of a
// page whose process dies, so the page is looked at afterwards through a
// second driver attached to the running cockpit.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readlinkSync, renameSync } from 'node:fs';
import { afterEach, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { freePort, isRunning, killTree, start, waitFor } from './lib/processes.ts';
import { webProcessesOf } from './lib/web-processes.ts';
import { windowsTitled } from './lib/x11.ts';

const cleanups: (() => unknown)[] = [];
afterEach(async () => {
	for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

async function launch(env?: NodeJS.ProcessEnv): Promise<Cockpit> {
	const cockpit = await Cockpit.launch(prepareInstall(), { env });
	cleanups.push(() => cockpit.dispose());
	return cockpit;
}

const killed = new Set<number>();

/** SIGKILLs the cockpit's web processes once one exists that was not killed before. */
async function killWebProcesses(cockpit: Cockpit): Promise<void> {
	const found = await waitFor('a new web process', () => {
		const fresh = webProcessesOf(cockpit.pid).filter((pid) => !killed.has(pid));
		return fresh.length ? fresh : undefined;
	});
	for (const pid of found) {
		killed.add(pid);
		process.kill(pid, 'SIGKILL');
	}
}

const recoveryLines = (cockpit: Cockpit) =>
	cockpit
		.stderr()
		.split('\n')
		.filter((line) => line.startsWith("[cockpit] the page's web process"));

const linesBecome = (cockpit: Cockpit, count: number) =>
	waitFor(`${count} recovery lines`, () => (recoveryLines(cockpit).length >= count ? recoveryLines(cockpit) : undefined));

const reloading = "[cockpit] the page's web process crashed; reloading the page";
const givingUp =
	"[cockpit] the page's web process crashed again; it ended 3 times within 30 s, so the page is not reloaded";

interface Shown {
	url: string;
	ipc: string;
	text: string;
}

/**
 * What the cockpit's windows show, read through a new WebDriver session on
 * the running program (its inspector server, which the first driver set up).
 */
async function showing(cockpit: Cockpit): Promise<Shown[]> {
	const target = readFileSync(`/proc/${cockpit.pid}/environ`, 'utf8')
		.split('\0')
		.find((entry) => entry.startsWith('WEBKIT_INSPECTOR_SERVER='))
		?.split('=')[1];
	expect(target).toBeDefined();
	const port = await freePort();
	const driver = start('WebKitWebDriver', [`--port=${port}`, `--target=${target}`]);
	cleanups.push(() => driver.pid && killTree(driver.pid));
	const base = `http://127.0.0.1:${port}`;
	await waitFor('the attached driver', async () => ((await fetch(`${base}/status`)).ok ? true : undefined));
	const call = async (method: string, path: string, body?: unknown) => {
		const response = await fetch(base + path, {
			method,
			headers: body === undefined ? undefined : { 'content-type': 'application/json' },
			body: body === undefined ? undefined : JSON.stringify(body)
		});
		const reply = (await response.json()) as { value: unknown };
		if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
		return reply.value;
	};
	const created = (await call('POST', '/session', {
		capabilities: { alwaysMatch: { browserName: 'veloran-cockpit' } }
	})) as { sessionId: string };
	const session = `/session/${created.sessionId}`;
	const shown: Shown[] = [];
	for (const handle of (await call('GET', `${session}/window/handles`)) as string[]) {
		await call('POST', `${session}/window`, { handle });
		shown.push(
			(await call('POST', `${session}/execute/sync`, {
				script:
					"return { url: location.href, ipc: typeof window.__veloranIpc, text: document.body ? document.body.innerText : '' };",
				args: []
			})) as Shown
		);
	}
	return shown;
}

/** Waits until a window of the cockpit shows something `matches` accepts. */
const waitForWindow = (cockpit: Cockpit, what: string, matches: (shown: Shown) => boolean) =>
	waitFor(what, async () => (await showing(cockpit)).find(matches));

describe("the page's web process", () => {
	test('killed, is replaced and the page comes back with its host object', async () => {
		const cockpit = await launch();
		await killWebProcesses(cockpit);
		expect(await linesBecome(cockpit, 1)).toEqual([reloading]);
		const page = await waitForWindow(cockpit, 'the page again', (shown) => shown.url === 'cockpit://localhost/');
		expect(page.ipc).toBe('object');
		expect(isRunning(cockpit.pid)).toBe(true);
	});

	test('killed again and again, is reloaded twice, then left on an error page', async () => {
		const cockpit = await launch();
		// Each time the reloaded page is back before its process is killed: a
		// process killed while it starts fails the load instead.
		for (const count of [1, 2]) {
			await killWebProcesses(cockpit);
			await linesBecome(cockpit, count);
			await waitForWindow(cockpit, `the page after reload ${count}`, (shown) => shown.ipc === 'object');
		}
		await killWebProcesses(cockpit);
		await linesBecome(cockpit, 3);
		expect(recoveryLines(cockpit)).toEqual([reloading, reloading, givingUp]);
		const page = await waitForWindow(cockpit, 'the error page', (shown) => shown.text.includes('The deck stopped working'));
		expect(page).toMatchObject({ url: 'about:blank', ipc: 'undefined' });
		expect(page.text).toContain('Close the window and start Veloran again.');
		expect(isRunning(cockpit.pid)).toBe(true);
	});
});

/** Whether bwrap can make here the namespaces WebKit asks for its web process. */
const sandboxPossible = () =>
	existsSync('/usr/bin/xdg-dbus-proxy') &&
	spawnSync('/usr/bin/bwrap', ['--unshare-all', '--ro-bind', '/', '/', '--proc', '/proc', '--dev', '/dev', 'true']).status === 0;

/** What a process sees of the machine: its namespaces, whether a path exists for it, its seccomp mode. */
function outlook(pid: number) {
	const namespace = (kind: string) => readlinkSync(`/proc/${pid}/ns/${kind}`);
	return {
		mount: namespace('mnt'),
		pids: namespace('pid'),
		network: namespace('net'),
		sees: (path: string) => existsSync(`/proc/${pid}/root${path}`),
		seccomp: /^Seccomp:\s*(\d)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1]
	};
}

const cases = [
	{ setting: 'on the session bus', env: {}, sandboxed: sandboxPossible(), reason: /.+/ },
	{
		setting: 'with a session bus socket that is gone',
		env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' },
		sandboxed: false,
		reason: /^the session bus socket \/nonexistent\/bus is not there for the sandbox's bus proxy$/
	}
];

describe("the page's web process sandbox", () => {
	test.each(cases)('$setting: holds the web process apart from the host where it can, and the start says when it cannot', async ({ env, sandboxed, reason }) => {
		const cockpit = await launch(env);
		const [web] = await waitFor('the web process', () => {
			const found = webProcessesOf(cockpit.pid);
			return found.length ? found : undefined;
		});
		const host = outlook(cockpit.pid);
		const page = outlook(web);
		const home = process.env.HOME!;
		const said = cockpit.stderr().split('\n').filter((line) => line.startsWith('[cockpit] web process sandbox'));
		expect(host.sees(home)).toBe(true);
		if (sandboxed) {
			expect(said).toEqual([]);
			// Files, processes and the network of its own; neither the person's
			// home nor the program's folder is there; system calls filtered.
			expect(page.mount).not.toBe(host.mount);
			expect(page.pids).not.toBe(host.pids);
			expect(page.network).not.toBe(host.network);
			expect({ home: page.sees(home), install: page.sees(cockpit.install.dir) }).toEqual({ home: false, install: false });
			expect(page.seccomp).toBe('2');
		} else {
			expect(said).toHaveLength(1);
			expect(said[0]).toMatch(/^\[cockpit\] web process sandbox: off \((.+)\)$/);
			expect(said[0].slice('[cockpit] web process sandbox: off ('.length, -1)).toMatch(reason);
			expect(page.mount).toBe(host.mount);
		}
		// Either way the page works.
		expect(await cockpit.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });
	});
});

/** The socket file of the private session bus the run has (scripts/with-test-env). */
const busSocket = () => /^unix:path=([^,;]+)/.exec(process.env.DBUS_SESSION_BUS_ADDRESS ?? '')?.[1];
/** The socket file of the run's X display. */
const displaySocket = () => `/tmp/.X11-unix/X${/^:(\d+)/.exec(process.env.DISPLAY ?? '')?.[1]}`;

/** Moves `path` aside until the test ends, as if whoever made it had removed it. */
function removeForTheTest(path: string): void {
	const aside = `${path}.moved-aside`;
	renameSync(path, aside);
	cleanups.push(() => renameSync(aside, path));
}

describe("the page's web process sandbox, when what it needs goes away after start", () => {
	// WebKit makes the sandbox anew for each web process it starts, so a
	// web process ended under the window needs it again.
	test.skipIf(!sandboxPossible() || !busSocket())('the session bus: the page comes back, its sandbox without a bus', async () => {
		const cockpit = await launch();
		removeForTheTest(busSocket()!);
		await killWebProcesses(cockpit);
		expect(await linesBecome(cockpit, 1)).toEqual([reloading]);
		const page = await waitForWindow(cockpit, 'the page again', (shown) => shown.ipc === 'object');
		expect(page.url).toBe('cockpit://localhost/');
		expect(isRunning(cockpit.pid)).toBe(true);
	});

	test.skipIf(!sandboxPossible() || !existsSync(displaySocket()))('the X display\'s socket file: the host stays up with its window, where its own notice replaces the page, and says why', async () => {
		const cockpit = await launch();
		removeForTheTest(displaySocket());
		await killWebProcesses(cockpit);
		// Said once the notice is in the window in the page's place.
		expect(await linesBecome(cockpit, 1)).toEqual([
			`[cockpit] the page's web process crashed; a new one cannot start (the X display ${process.env.DISPLAY} has no socket file ${displaySocket()}), so the page is not reloaded`
		]);
		// No new web process was asked for, and the window is still there.
		expect(webProcessesOf(cockpit.pid)).toEqual([]);
		expect(isRunning(cockpit.pid)).toBe(true);
		expect(windowsTitled('Veloran')).toHaveLength(1);
	});
});
