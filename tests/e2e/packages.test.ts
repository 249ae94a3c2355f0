// The release packages: what the deb, the rpm and the AppImage hold and
// declare, what the distributions' own checkers say of them, and the
// program started from each (its compiled format, the page, the daemon
// beside it, the veloran: link through the desktop's handler), and the
// AppImage updating itself to the next release. Builds dist/ first unless
// VELORAN_PACKAGES_REUSE=1; runs only with VELORAN_PACKAGE_TESTS=1.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareLauncher, repo } from './lib/cockpit.ts';
import { registerUrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { daemonDevices } from './lib/dev-daemon.ts';
import { buildNextRelease, type Release } from './lib/next-release.ts';
import {
	binWithout,
	cmdlineOf,
	descendantsOf,
	ensurePackages,
	environOf,
	exeOf,
	filesBelow,
	processesRunning,
	mountPoints,
	packageFiles,
	packageInfo,
	pngSize,
	scratch,
	unpack,
	unpackAppImage,
	version
} from './lib/packages.ts';
import { isRunning, killTree, waitFor, waitForFreePort } from './lib/processes.ts';
import { clickButton, requestSignIn, waitForText } from './lib/sign-in.ts';
import { UpdateServer } from './lib/update-server.ts';
import { windowsTitled } from './lib/x11.ts';

const { PACKAGE, PRODUCT, IDENTIFIER, LIBDIR, NODE_MIN } = packageInfo;
const run = (command: string, args: string[]) => spawnSync(command, args, { encoding: 'utf8' });
const DAEMON = 'veloran-daemon';
// deb and rpm only: what installs their updates as root.
const HELPER = 'veloran-install-helper';

// What deb and rpm both install; each adds its own copyright file.
const installed = [
	`usr/bin/${PACKAGE}`,
	`${LIBDIR.slice(1)}/${PACKAGE}`,
	`${LIBDIR.slice(1)}/${DAEMON}`,
	`${LIBDIR.slice(1)}/${HELPER}`,
	`usr/share/applications/${IDENTIFIER}.desktop`,
	`usr/share/icons/hicolor/128x128/apps/${IDENTIFIER}.png`,
	`usr/share/icons/hicolor/256x256/apps/${IDENTIFIER}.png`,
	`usr/share/icons/hicolor/32x32/apps/${IDENTIFIER}.png`,
	`usr/share/man/man1/${PACKAGE}.1.gz`,
	`usr/share/metainfo/${IDENTIFIER}.metainfo.xml`
];
const appDirFiles = [
	'.DirIcon',
	'AppRun',
	`${IDENTIFIER}.desktop`,
	`${IDENTIFIER}.png`,
	`usr/bin/${PACKAGE}`,
	`usr/bin/${DAEMON}`,
	`usr/share/applications/${IDENTIFIER}.desktop`,
	`usr/share/icons/hicolor/128x128/apps/${IDENTIFIER}.png`,
	`usr/share/icons/hicolor/256x256/apps/${IDENTIFIER}.png`,
	`usr/share/icons/hicolor/32x32/apps/${IDENTIFIER}.png`,
	`usr/share/metainfo/${IDENTIFIER}.metainfo.xml`
];

// Where each package puts the program, the daemon, the desktop entry and the metainfo.
interface Tree {
	format: 'deb' | 'rpm' | 'appimage';
	root: string;
	program: string;
	daemon: string;
	desktop: string;
	metainfo: string;
}
const trees: Tree[] = [];
const treeOf = (format: Tree['format']) => trees.find((tree) => tree.format === format)!;

beforeAll(() => {
	ensurePackages();
	for (const format of ['deb', 'rpm'] as const) {
		const root = unpack(format);
		trees.push({
			format,
			root,
			program: join(root, LIBDIR, PACKAGE),
			daemon: join(root, LIBDIR, DAEMON),
			desktop: join(root, 'usr/share/applications', `${IDENTIFIER}.desktop`),
			metainfo: join(root, 'usr/share/metainfo', `${IDENTIFIER}.metainfo.xml`)
		});
	}
	const appdir = unpackAppImage(packageFiles.appimage);
	trees.push({
		format: 'appimage',
		root: appdir,
		program: join(appdir, 'usr/bin', PACKAGE),
		daemon: join(appdir, 'usr/bin', DAEMON),
		desktop: join(appdir, `${IDENTIFIER}.desktop`),
		metainfo: join(appdir, 'usr/share/metainfo', `${IDENTIFIER}.metainfo.xml`)
	});
}, 30 * 60_000);

describe('what the packages hold', () => {
	test.each([
		['deb', [`usr/share/doc/${PACKAGE}/changelog.gz`, `usr/share/doc/${PACKAGE}/copyright`]],
		['rpm', [`usr/share/licenses/${PACKAGE}/copyright`]]
	] as const)('the %s installs the program, the daemon and the install helper beside it, the desktop files and icons, and its copyright', (format, own) => {
		const { root } = treeOf(format);
		expect(filesBelow(root)).toEqual([...installed, ...own].sort());
		expect(readlinkSync(join(root, 'usr/bin', PACKAGE))).toBe(`../lib/${basename(LIBDIR)}/${PACKAGE}`);
		const helper = join(root, LIBDIR, HELPER);
		expect(execFileSync('file', ['-b', helper], { encoding: 'utf8' })).toMatch(/^ELF 64-bit LSB pie executable, x86-64,.*, stripped$/m);
		expect(statSync(helper).mode & 0o777).toBe(0o755);
	});

	test('the AppImage holds AppRun, the desktop entry and icon at the top, the program and daemon, and the metainfo', () => {
		const { root } = treeOf('appimage');
		expect(filesBelow(root)).toEqual(appDirFiles);
		expect(readlinkSync(join(root, '.DirIcon'))).toBe(`${IDENTIFIER}.png`);
		expect(readFileSync(join(root, `${IDENTIFIER}.desktop`))).toEqual(readFileSync(join(repo, 'packaging', `${IDENTIFIER}.desktop`)));
	});

	test.each(['deb', 'rpm', 'appimage'] as const)('the %s has a stripped program and the daemon as one Node.js script, both executable', (format) => {
		const { program, daemon } = treeOf(format);
		expect(execFileSync('file', ['-b', program], { encoding: 'utf8' })).toMatch(/^ELF 64-bit LSB pie executable, x86-64,.*, stripped$/m);
		expect(readFileSync(daemon, 'utf8').split('\n')[0]).toBe('#!/usr/bin/env node');
		expect(statSync(program).mode & 0o777).toBe(0o755);
		expect(statSync(daemon).mode & 0o777).toBe(0o755);
		// The daemon is the same file in every package.
		expect(readFileSync(daemon)).toEqual(readFileSync(treeOf('deb').daemon));
	});

	test.each(['deb', 'rpm', 'appimage'] as const)('the %s icons are the sizes their folders say', (format) => {
		const { root } = treeOf(format);
		for (const size of [32, 128, 256]) {
			expect(pngSize(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png`))).toEqual({ width: size, height: size });
		}
	});

	test('every file of the deb belongs to root; the program, daemon and install helper are 0755', () => {
		const listing = execFileSync('dpkg-deb', ['-c', packageFiles.deb], { encoding: 'utf8' }).trim().split('\n');
		expect(listing.filter((line) => !/^\S+ root\/root /.test(line))).toEqual([]);
		for (const file of [PACKAGE, DAEMON, HELPER]) {
			expect(listing.find((line) => line.endsWith(`.${LIBDIR}/${file}`))).toMatch(/^-rwxr-xr-x root\/root /);
		}
	});

	test('the AppImage in the gzip tar is the one regular file, root-owned, executable, and the same bytes', () => {
		const tar = readFileSync(packageFiles.appimageTar);
		expect([...tar.subarray(0, 3)]).toEqual([0x1f, 0x8b, 0x08]);
		const entries = execFileSync('tar', ['-tvzf', packageFiles.appimageTar], { encoding: 'utf8' }).trim().split('\n');
		expect(entries).toHaveLength(1);
		expect(entries[0]).toMatch(new RegExp(`^-rwxr-xr-x 0/0 +\\d+ \\S+ \\S+ ${basename(packageFiles.appimage).replaceAll('.', '\\.')}$`));
		const out = scratch('tar');
		execFileSync('tar', ['-xzf', packageFiles.appimageTar, '-C', out]);
		expect(readFileSync(join(out, basename(packageFiles.appimage)))).toEqual(readFileSync(packageFiles.appimage));
	});
});

describe('what the packages declare', () => {
	test('the deb: name, version, architecture, section, homepage, and Depends with WebKitGTK 4.1, GTK 3 and Node.js', () => {
		const field = (name: string) => execFileSync('dpkg-deb', ['-f', packageFiles.deb, name], { encoding: 'utf8' }).trim();
		expect([field('Package'), field('Version'), field('Architecture'), field('Section'), field('Homepage')]).toEqual([
			PACKAGE,
			version,
			'amd64',
			'devel',
			packageInfo.HOMEPAGE
		]);
		const depends = field('Depends').split(/,\s*/);
		expect(depends).toEqual(expect.arrayContaining([`nodejs (>= ${NODE_MIN})`]));
		const names = depends.map((d) => d.split(' ')[0]);
		expect(names).toEqual(expect.arrayContaining(['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libjavascriptcoregtk-4.1-0', 'libsecret-1-0', 'libc6']));
		// libsodium is linked in: its package name follows a soname that differs between releases.
		expect(names.filter((name) => name.startsWith('libsodium'))).toEqual([]);
		expect(execFileSync('dpkg-deb', ['-I', packageFiles.deb], { encoding: 'utf8' })).toContain(`Description: ${packageInfo.SUMMARY}`);
	});

	test('lintian finds no error in the deb', () => {
		const lintian = run('lintian', ['--fail-on', 'error', packageFiles.deb]);
		expect(lintian.stdout.split('\n').filter((line) => line.startsWith('E:'))).toEqual([]);
		expect(lintian.status, lintian.stdout + lintian.stderr).toBe(0);
	});

	test('the rpm: name, version, license, URL, and Requires naming every library the program links and Node.js', () => {
		const info = execFileSync('rpm', ['-qp', '--qf', '%{NAME}|%{VERSION}|%{ARCH}|%{LICENSE}|%{URL}|%{SUMMARY}', packageFiles.rpm], { encoding: 'utf8' });
		expect(info.split('|')).toEqual([PACKAGE, version, 'x86_64', packageInfo.LICENSE, packageInfo.HOMEPAGE, packageInfo.SUMMARY]);
		const requires = execFileSync('rpm', ['-qp', '--requires', packageFiles.rpm], { encoding: 'utf8' }).trim().split('\n');
		const needed = execFileSync('objdump', ['-p', treeOf('rpm').program], { encoding: 'utf8' })
			.split('\n')
			.flatMap((line) => /^\s+NEEDED\s+(\S+)$/.exec(line)?.[1] ?? [])
			.map((soname) => `${soname}()(64bit)`);
		expect(needed).toEqual(expect.arrayContaining(['libwebkit2gtk-4.1.so.0()(64bit)', 'libgtk-3.so.0()(64bit)']));
		expect(requires).toEqual(expect.arrayContaining([...needed, `nodejs >= ${NODE_MIN}`, 'libc.so.6(GLIBC_2.34)(64bit)']));
		expect(requires.filter((soname) => soname.startsWith('libsodium'))).toEqual([]);
	});

	// Installed for real into empty roots by the formats' own tools (the
	// system's libraries are not there, so dependencies are not checked
	// there): every file as the package says, and none left after removal.
	// apt, asked to simulate, would install the deb on this system.
	test('the deb and the rpm install with their own tools, verify, and remove without a trace', () => {
		const simulated = run('apt-get', ['install', '--simulate', '--no-install-recommends', packageFiles.deb]);
		expect(simulated.status, simulated.stderr).toBe(0);
		expect(simulated.stdout).toContain(`Inst ${PACKAGE} (${version} local-deb [amd64])`);

		const debRoot = scratch('dpkg-root');
		mkdirSync(join(debRoot, 'var/lib/dpkg/info'), { recursive: true });
		mkdirSync(join(debRoot, 'var/lib/dpkg/updates'));
		writeFileSync(join(debRoot, 'var/lib/dpkg/status'), '');
		const dpkg = (...args: string[]) => run('dpkg', [`--root=${debRoot}`, '--force-not-root', ...args]);
		const rpmRoot = scratch('rpm-root');
		const rpm = (...args: string[]) => run('rpm', ['--root', rpmRoot, ...args]);
		expect(rpm('--initdb').status).toBe(0);
		for (const [format, install, verify, remove] of [
			['deb', dpkg('--force-depends', '--force-script-chrootless', '-i', packageFiles.deb), () => dpkg('-V', PACKAGE), () => dpkg('-r', PACKAGE)],
			['rpm', rpm('-i', '--nodeps', '--noscripts', packageFiles.rpm), () => rpm('-V', '--nodeps', PACKAGE), () => rpm('-e', '--nodeps', PACKAGE)]
		] as const) {
			expect(install.status, `${format}: ${install.stdout}${install.stderr}`).toBe(0);
			const root = format === 'deb' ? debRoot : rpmRoot;
			expect(readlinkSync(join(root, 'usr/bin', PACKAGE))).toBe(`../lib/${PACKAGE}/${PACKAGE}`);
			const verified = verify();
			expect({ format, status: verified.status, out: verified.stdout }).toEqual({ format, status: 0, out: '' });
			expect(remove().status).toBe(0);
			expect(existsSync(join(root, LIBDIR.slice(1)))).toBe(false);
			expect(existsSync(join(root, 'usr/share/applications', `${IDENTIFIER}.desktop`))).toBe(false);
		}
		expect(rpm('-q', PACKAGE).status).not.toBe(0);
	});

	test('rpm -qpl lists what rpm2cpio unpacked', () => {
		const listed = execFileSync('rpm', ['-qpl', packageFiles.rpm], { encoding: 'utf8' }).trim().split('\n');
		const { root } = treeOf('rpm');
		expect(listed.filter((path) => !statSync(join(root, path)).isDirectory()).map((path) => path.slice(1))).toEqual(filesBelow(root));
	});

	test.each(['deb', 'rpm', 'appimage'] as const)('the %s desktop entry and metainfo pass desktop-file-validate and appstreamcli', (format) => {
		const { desktop, metainfo } = treeOf(format);
		const desktopCheck = run('desktop-file-validate', [desktop]);
		expect(desktopCheck.stdout + desktopCheck.stderr).toBe('');
		expect(desktopCheck.status).toBe(0);
		const appstream = run('appstreamcli', ['validate', '--no-net', metainfo]);
		expect(appstream.status, appstream.stdout + appstream.stderr).toBe(0);
		expect(readFileSync(metainfo, 'utf8')).toMatch(new RegExp(`<release version="${version.replaceAll('.', '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"/>`));
		const entry = readFileSync(desktop, 'utf8');
		expect(entry).toContain(`Exec=${PACKAGE} %u\n`);
		expect(entry).toContain('MimeType=x-scheme-handler/veloran;\n');
		expect(entry).toContain(`Icon=${IDENTIFIER}\n`);
	});

	test('libappimage takes the AppImage as type 2 and lists its AppDir', () => {
		const probe = join(scratch('probe'), 'probe');
		execFileSync('sh', ['-c', `gcc "$1" -o "$2" $(pkg-config --cflags --libs libappimage)`, '_', join(repo, 'packaging/appimage/probe.c'), probe]);
		const lines = execFileSync(probe, [packageFiles.appimage], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n');
		expect(lines[0]).toBe('type 2');
		const listed = new Set(lines.flatMap((line) => (line.startsWith('file ') ? [line.slice(5)] : [])));
		expect(appDirFiles.filter((file) => !listed.has(file))).toEqual([]);
	});
});

// A cockpit started from a package, stopped by closing its window, as a person would.
const started: Cockpit[] = [];
afterEach(async () => {
	for (const cockpit of started.splice(0)) {
		await cockpit.session.closeWindow().catch(() => undefined);
		await cockpit.exitStatus().catch(() => undefined);
		await cockpit.dispose();
	}
	// The next cockpit's daemon wants the bridge port again.
	await waitForFreePort(7878, 'the daemon of the next package');
});

async function launch(program: string, env: NodeJS.ProcessEnv = {}): Promise<Cockpit> {
	const cockpit = await Cockpit.launch(prepareLauncher(program), { env });
	started.push(cockpit);
	await cockpit.saveScreenshot(`packages-${expect.getState().currentTestName?.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}`);
	return cockpit;
}

/** The host process: the launcher's child itself, or below the AppImage runtime. */
const hostOf = (cockpit: Cockpit) =>
	waitFor('the host process', () => [cockpit.pid, ...descendantsOf(cockpit.pid)].find((pid) => exeOf(pid)?.endsWith(`/${PACKAGE}`)));

/** The daemon the host started: a Node.js process running the file beside the program. */
const daemonOf = (host: number, daemonPath: string) =>
	waitFor('the daemon beside the program', () => descendantsOf(host).find((pid) => cmdlineOf(pid).includes(daemonPath)), 30_000);

async function expectRunningPackage(cockpit: Cockpit, format: Tree['format'], daemonPath: string): Promise<number> {
	const answers = await Promise.all(['app.bundleType', 'app.version', 'app.name', 'app.identifier'].map((op) => cockpit.session.invoke(op)));
	expect(answers.map((a) => a.value)).toEqual([format, version, PRODUCT, IDENTIFIER]);
	await waitForText(cockpit, 'Sign in with');
	expect(windowsTitled(PRODUCT)).toHaveLength(1);
	const host = await hostOf(cockpit);
	const daemon = await daemonOf(host, daemonPath);
	expect(cmdlineOf(daemon).slice(-3)).toEqual(['--bridge-port', '7878', '--parent-watchdog']);
	await waitFor('the daemon to listen', () => (cockpit.stderr().includes('[daemon] bridge listening on ws://127.0.0.1:7878') ? true : undefined), 30_000);
	expect((await daemonDevices(7878)).length).toBeGreaterThan(0);
	return host;
}

describe('started from the packages', () => {
	test.each(['deb', 'rpm'] as const)(
		'the %s program, through /usr/bin, is built for its format, shows the page and starts the daemon beside it',
		async (format) => {
			const { root, daemon } = treeOf(format);
			const cockpit = await launch(join(root, 'usr/bin', PACKAGE));
			const host = await expectRunningPackage(cockpit, format, daemon);
			expect(exeOf(host)).toBe(join(root, LIBDIR, PACKAGE));
		}
	);

	test('the window class is the desktop entry\'s StartupWMClass', async () => {
		const { root, desktop } = treeOf('deb');
		const cockpit = await launch(join(root, 'usr/bin', PACKAGE));
		await cockpit.waitForPage();
		const [window] = windowsTitled(PRODUCT);
		const wmClass = execFileSync('xprop', ['-id', window.id, 'WM_CLASS'], { encoding: 'utf8' });
		const startupClass = /^StartupWMClass=(.*)$/m.exec(readFileSync(desktop, 'utf8'))?.[1];
		expect(wmClass).toContain(`"${startupClass}"`);
	});

	test.each([
		['mounted through FUSE', {}],
		['extracted (APPIMAGE_EXTRACT_AND_RUN=1)', { APPIMAGE_EXTRACT_AND_RUN: '1' }]
	] as const)('the AppImage %s is built for its format, knows its file from APPIMAGE and starts the daemon inside', async (_, env) => {
		const appimage = join(scratch('appimage'), basename(packageFiles.appimage));
		copyFileSync(packageFiles.appimage, appimage);
		const cockpit = await launch(appimage, env);
		const host = await hostOf(cockpit);
		const environ = environOf(host);
		expect(environ.get('APPIMAGE')).toBe(appimage);
		const appdir = environ.get('APPDIR')!;
		expect(exeOf(host)).toBe(join(appdir, 'usr/bin', PACKAGE));
		expect(mountPoints().includes(appdir)).toBe(!('APPIMAGE_EXTRACT_AND_RUN' in env));
		await expectRunningPackage(cockpit, 'appimage', join(appdir, 'usr/bin', DAEMON));
		// Closed, the runtime leaves neither its mount nor its copy behind.
		started.splice(started.indexOf(cockpit), 1);
		await cockpit.session.closeWindow().catch(() => undefined);
		expect(await cockpit.exitStatus()).toBe(0);
		await cockpit.dispose();
		expect(mountPoints()).not.toContain(appdir);
		expect(existsSync(appdir)).toBe(false);
	});

	test('the AppImage without Node.js starts the cockpit, which reports the daemon that could not run', async () => {
		const cockpit = await launch(packageFiles.appimage, { PATH: binWithout('node', 'nodejs') });
		expect(await cockpit.session.invoke('app.bundleType')).toEqual({ ok: true, value: 'appimage' });
		// env quotes the name as the locale does.
		await waitFor('the daemon\'s complaint', () => (/\[daemon\] \/usr\/bin\/env: .node.: No such file or directory/.test(cockpit.stderr()) ? true : undefined));
		expect(cockpit.stderr()).toContain('Node.js (`node`) is not installed; the cockpit starts without its daemon');
		await waitForText(cockpit, 'Sign in with');
	});

	// A system without the libraries is this one seen through bwrap, which
	// needs the right to make a mount namespace.
	const bwrap = run('bwrap', ['--dev-bind', '/', '/', 'true']);
	test.skipIf(bwrap.status !== 0).each([
		['WebKitGTK 4.1', ['libwebkit2gtk-4.1.so.0', 'libjavascriptcoregtk-4.1.so.0']],
		['GTK 3', ['libgtk-3.so.0', 'libgdk-3.so.0']]
	])('the AppImage on a system without %s says what to install in one line and exits 127', (_, hidden) => {
		// The libraries' folder seen through links to everything but the
		// hidden libraries, whose real files show through a folder of ours.
		const libs = '/usr/lib/x86_64-linux-gnu';
		const work = scratch('bwrap');
		const real = join(work, 'real-libs');
		mkdirSync(real);
		const names = execFileSync('ls', ['-A', libs], { encoding: 'utf8' }).trim().split('\n').filter((n) => !hidden.some((h) => n.startsWith(h)));
		const args = ['--dev-bind', '/', '/', '--ro-bind', libs, real, '--tmpfs', libs];
		for (const name of names) args.push('--symlink', `${real}/${name}`, `${libs}/${name}`);
		writeFileSync(join(work, 'args'), args.join('\0') + '\0');
		const result = spawnSync(
			'sh',
			['-c', 'exec 3<"$1"; shift; exec bwrap --args 3 "$@"', '_', join(work, 'args'), '--setenv', 'APPIMAGE_EXTRACT_AND_RUN', '1', packageFiles.appimage],
			{ encoding: 'utf8' }
		);
		expect(result.status, result.stderr).toBe(127);
		const lines = result.stderr.trim().split('\n');
		expect(lines).toHaveLength(1);
		for (const library of hidden) expect(lines[0]).toContain(library);
		expect(lines[0]).toContain('sudo apt install libwebkit2gtk-4.1-0');
		expect(lines[0]).toContain('sudo dnf install webkit2gtk4.1');
	});
});

/** Makes the package's desktop entry, run as `program`, the veloran: handler in the private XDG folders. */
function registerLinkHandler(desktop: string, program: string): void {
	const applications = join(process.env.XDG_DATA_HOME!, 'applications');
	mkdirSync(applications, { recursive: true });
	writeFileSync(join(applications, `${IDENTIFIER}.desktop`), readFileSync(desktop, 'utf8').replace(/^Exec=\S+/m, `Exec=${program}`));
	execFileSync('xdg-mime', ['default', `${IDENTIFIER}.desktop`, 'x-scheme-handler/veloran']);
}

describe('the veloran: link through the desktop', () => {
	let opener: ReturnType<typeof spawn> | undefined;
	let host: number | undefined;
	afterAll(async () => {
		if (host) {
			process.kill(host, 'SIGTERM');
			await waitFor('the linked cockpit to end', () => (isRunning(host!) ? undefined : true)).catch(() => killTree(host!));
		}
		if (opener?.pid) killTree(opener.pid);
		await waitForFreePort(7878, 'the daemon');
	});

	test('xdg-open starts the registered program of the unpacked deb with the URL, and it starts its daemon', async () => {
		const { root, desktop, daemon } = treeOf('deb');
		const program = join(root, 'usr/bin', PACKAGE);
		registerLinkHandler(desktop, program);
		expect(execFileSync('xdg-mime', ['query', 'default', 'x-scheme-handler/veloran'], { encoding: 'utf8' }).trim()).toBe(`${IDENTIFIER}.desktop`);

		const url = 'veloran://callback?code=x&state=y';
		opener = spawn('xdg-open', [url], { stdio: 'ignore' });
		host = await waitFor('the program to start', () => processesRunning(join(root, LIBDIR, PACKAGE))[0], 30_000);
		expect(cmdlineOf(host)).toEqual([program, url]);
		await daemonOf(host, daemon);
		await waitFor('its window', () => (windowsTitled(PRODUCT).length === 1 ? true : undefined));
	});
});

describe('signing in on the desktop', () => {
	let auth: DevAuth | undefined;
	let opener: ReturnType<typeof spawn> | undefined;
	afterAll(() => {
		if (opener?.pid) killTree(opener.pid);
		auth?.stop();
	});

	test("the browser's callback, opened through the desktop, reaches the deb's window that asked, which signs in; the process the link started ends without a window", async () => {
		auth = await DevAuth.start();
		const browser = registerUrlHandler({ followRedirects: true });
		const { root, desktop } = treeOf('deb');
		const program = join(root, 'usr/bin', PACKAGE);
		registerLinkHandler(desktop, program);

		const first = await launch(program);
		const callback = await requestSignIn(first, browser);
		expect(callback).toMatch(/^veloran:\/\/callback\?code=/);
		const installed = join(root, LIBDIR, PACKAGE);
		expect(processesRunning(installed)).toEqual([first.pid]);

		opener = spawn('xdg-open', [callback], { stdio: 'ignore' });
		const opened = opener;
		const status = await new Promise<number | null>((done) => opened.on('exit', (code) => done(code)));
		expect(status).toBe(0);
		await waitForText(first, 'Driven');
		expect(processesRunning(installed)).toEqual([first.pid]);
		expect(windowsTitled(PRODUCT)).toHaveLength(1);
	});
});

describe('the AppImage updating itself', () => {
	let next: Release;
	let server: UpdateServer;
	beforeAll(async () => {
		next = buildNextRelease(version, treeOf('appimage').daemon);
		server = await UpdateServer.start();
	}, 30 * 60_000);
	afterAll(async () => {
		await server?.close();
	});

	test.each([
		['an AppImage', () => next.appimage],
		['an AppImage in a gzip tar', () => next.appimageTar]
	])('offered the next release as %s, it replaces its own file and restarts into the new version', async (_, payload) => {
		const appimage = join(scratch('update'), basename(packageFiles.appimage));
		copyFileSync(packageFiles.appimage, appimage);
		// A mode of the owner's choosing, which the new file keeps.
		chmodSync(appimage, 0o750);
		// Where the updater may unpack: the temporary and cache folders, the AppImage's own.
		const scratchFolders = [process.env.TMPDIR ?? tmpdir(), process.env.XDG_CACHE_HOME!, dirname(appimage)];
		const leftovers = () => scratchFolders.flatMap((dir) => readdirSync(dir).filter((name) => name.startsWith('veloran-update-')));
		const before = leftovers();
		const name = basename(payload());
		server.offer(next.version, name, readFileSync(payload()));

		const install = prepareLauncher(appimage);
		const first = await Cockpit.launch(install, { env: { SSL_CERT_FILE: server.caFile } });
		let restarted: Cockpit | undefined;
		try {
			expect(await first.session.invoke('app.version')).toEqual({ ok: true, value: version });
			const oldAppdir = environOf(await hostOf(first)).get('APPDIR')!;
			await waitForText(first, `Update available — v${next.version}`);
			expect(await clickButton(first, 'Install & restart')).toBe(true);
			expect(await first.exitStatus()).toBe(0);
			expect(mountPoints()).not.toContain(oldAppdir);

			// The new runtime runs from the replaced file (the old one's is
			// "(deleted)"), its host from the new image's mount.
			const runtime = await waitFor('the restarted AppImage', () => processesRunning(appimage)[0], 30_000);
			const host = await waitFor('its host', () => descendantsOf(runtime).find((pid) => exeOf(pid)?.endsWith(`/${PACKAGE}`)), 30_000);
			const environ = environOf(host);
			expect(environ.get('APPIMAGE')).toBe(appimage);
			expect(environ.get('APPDIR')).not.toBe(oldAppdir);
			expect(exeOf(host)).toBe(join(environ.get('APPDIR')!, 'usr/bin', PACKAGE));
			restarted = await Cockpit.attach(install, runtime, environ.get('WEBKIT_INSPECTOR_SERVER')!);
			const answers = await Promise.all(['app.version', 'app.bundleType'].map((op) => restarted!.session.invoke(op)));
			expect(answers.map((answer) => answer.value)).toEqual([next.version, 'appimage']);
			await restarted.saveScreenshot('packages-appimage-updated');

			expect(readFileSync(appimage).equals(readFileSync(next.appimage))).toBe(true);
			expect(statSync(appimage).mode & 0o7777).toBe(0o750);
			expect(leftovers()).toEqual(before);
			expect(server.requests).toContain(`/packages/${name}`);
			// Its window closed, the new version ends and takes its mount along.
			await restarted.session.closeWindow().catch(() => undefined);
			await waitFor('the restarted cockpit to end', () => (isRunning(runtime) ? undefined : true), 30_000);
			expect(mountPoints()).not.toContain(environ.get('APPDIR'));
		} finally {
			await restarted?.dispose();
			await first.dispose();
			for (const pid of processesRunning(appimage)) killTree(pid);
		}
	});
});
