// The release packages: built into dist/ by packaging/make-packages, or
// taken as they are there with VELORAN_PACKAGES_REUSE=1, and unpacked into
// scratch folders the way each format's tools unpack them.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { repo } from './cockpit.ts';

export const distDir = process.env.VELORAN_PACKAGE_DIR ?? join(repo, 'dist');

/** What packaging/package.env says, as the packaging scripts read it. */
export const packageInfo = (() => {
	const names = ['PRODUCT', 'PACKAGE', 'IDENTIFIER', 'SUMMARY', 'HOMEPAGE', 'LICENSE', 'LIBDIR', 'NODE_MIN'] as const;
	const values = execFileSync('bash', ['-c', `. "$1"; printf '%s\\0' ${names.map((n) => `"$${n}"`).join(' ')}`, '_', join(repo, 'packaging', 'package.env')], {
		encoding: 'utf8'
	}).split('\0');
	return Object.fromEntries(names.map((name, i) => [name, values[i]])) as Record<(typeof names)[number], string>;
})();

/** The CMake project's version, which every package carries. */
export const version = /project\(\w+ VERSION ([\d.]+)/.exec(readFileSync(join(repo, 'CMakeLists.txt'), 'utf8'))![1];

export const packageFiles = {
	deb: join(distDir, `${packageInfo.PACKAGE}_${version}_amd64.deb`),
	rpm: join(distDir, `${packageInfo.PACKAGE}-${version}-1.x86_64.rpm`),
	appimage: join(distDir, `${packageInfo.PRODUCT}-${version}-x86_64.AppImage`),
	appimageTar: join(distDir, `${packageInfo.PRODUCT}-${version}-x86_64.AppImage.tar.gz`)
};

/** Builds the packages into dist/ unless asked to take those already there. */
export function ensurePackages(): void {
	if (process.env.VELORAN_PACKAGES_REUSE !== '1') {
		const built = spawnSync(join(repo, 'packaging', 'make-packages'), [distDir], { cwd: repo, stdio: ['ignore', 'inherit', 'inherit'] });
		if (built.status !== 0) throw new Error(`packaging/make-packages ended with ${built.status ?? built.signal}`);
	}
	const missing = Object.values(packageFiles).filter((file) => !existsSync(file));
	if (missing.length) throw new Error(`not in ${distDir}: ${missing.join(', ')} (run make package)`);
}

export const scratch = (name: string) => mkdtempSync(join(process.env.VELORAN_TEST_SCRATCH ?? '/tmp', `${name}-`));

/** The tree a package installs, unpacked by the format's own tools into a new folder. */
export function unpack(format: 'deb' | 'rpm'): string {
	const root = scratch(`${format}-root`);
	if (format === 'deb') {
		execFileSync('dpkg-deb', ['-x', packageFiles.deb, root]);
	} else {
		execFileSync('sh', ['-c', 'rpm2cpio "$1" | (cd "$2" && cpio -idm --quiet)', '_', packageFiles.rpm, root]);
	}
	return root;
}

/** The AppDir inside an AppImage, as its runtime's --appimage-extract writes it. */
export function unpackAppImage(appimage: string): string {
	const dir = scratch('appimage-extract');
	execFileSync(appimage, ['--appimage-extract'], { cwd: dir, stdio: 'ignore' });
	return join(dir, 'squashfs-root');
}

/** Every file and symlink below `root`, as relative paths, sorted. */
export function filesBelow(root: string, prefix = ''): string[] {
	const found: string[] = [];
	for (const entry of readdirSync(join(root, prefix), { withFileTypes: true })) {
		const path = prefix ? `${prefix}/${entry.name}` : entry.name;
		if (entry.isDirectory()) found.push(...filesBelow(root, path));
		else found.push(path);
	}
	return found.sort();
}

/** Width and height of a PNG file, from its header. */
export function pngSize(path: string): { width: number; height: number } {
	const head = readFileSync(path).subarray(0, 24);
	return { width: head.readUInt32BE(16), height: head.readUInt32BE(20) };
}

/** The processes below `pid` (children first found, then theirs). */
export function descendantsOf(pid: number): number[] {
	const found: number[] = [];
	const queue = [pid];
	while (queue.length) {
		const parent = queue.shift()!;
		let children: number[] = [];
		try {
			const text = readFileSync(`/proc/${parent}/task/${parent}/children`, 'utf8').trim();
			children = text ? text.split(/\s+/).map(Number) : [];
		} catch {
			// ended meanwhile
		}
		found.push(...children);
		queue.push(...children);
	}
	return found;
}

export const cmdlineOf = (pid: number) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);

export function exeOf(pid: number): string | undefined {
	try {
		return readlinkSync(`/proc/${pid}/exe`);
	} catch {
		return undefined;
	}
}

/** Every process whose program file is `exe`. */
export const processesRunning = (exe: string) =>
	readdirSync('/proc')
		.filter((name) => /^\d+$/.test(name))
		.map(Number)
		.filter((pid) => exeOf(pid) === exe);

/** A process's environment as a map. */
export function environOf(pid: number): Map<string, string> {
	const entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
	return new Map(entries.map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
}

/** Mount points of this mount namespace. */
export const mountPoints = () =>
	readFileSync('/proc/self/mountinfo', 'utf8')
		.split('\n')
		.filter(Boolean)
		.map((line) => line.split(' ')[4]);

/** A folder of links to everything in /usr/bin but `left_out`, for a PATH without those programs. */
export function binWithout(...leftOut: string[]): string {
	const dir = join(scratch('bin'), 'bin');
	mkdirSync(dir);
	const names = readdirSync('/usr/bin').filter((name) => !leftOut.includes(name));
	execFileSync('sh', ['-c', 'cd "$1" && shift && for name; do ln -s "/usr/bin/$name" "$name"; done', '_', dir, ...names]);
	return dir;
}
