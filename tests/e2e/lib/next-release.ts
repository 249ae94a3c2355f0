// The next release of the cockpit, made the way a release engineer makes
// one: a copy of the sources with the version raised in CMakeLists.txt's
// project() and a <release> for it at the top of the metainfo, packed by
// packaging/make-packages as an AppImage alone, around a daemon that is
// already packed. The copy and its build stay in build-next-release/; the
// next run copies only the files that changed since, so only what they touch
// is compiled again.
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { repo } from './cockpit.ts';
import { packageInfo } from './packages.ts';

export interface Release {
	version: string;
	appimage: string;
	/** The same AppImage in a gzip tar. */
	appimageTar: string;
}

const workDir = join(repo, 'build-next-release');
const source = join(workDir, 'source');
const outDir = join(workDir, 'dist');
// What the last copy held, to remove what has left the tree since.
const copiedList = join(workDir, 'copied-files');

/** The release after `current`: the next minor version. */
export function nextVersion(current: string): string {
	const [major, minor] = current.split('.').map(Number);
	return `${major}.${minor + 1}.0`;
}

/** The changes a release engineer makes to the file at `path` for `version`. */
function raised(path: string, content: Buffer, version: string): Buffer {
	const edit = (pattern: RegExp, replacement: string) => {
		const text = content.toString('utf8');
		const changed = text.replace(pattern, replacement);
		if (changed === text) throw new Error(`${path}: nothing to raise to ${version}`);
		return Buffer.from(changed);
	};
	if (path === 'CMakeLists.txt') return edit(/(project\(\w+ VERSION )[\d.]+/, `$1${version}`);
	if (path === `packaging/${packageInfo.IDENTIFIER}.metainfo.xml`) {
		const today = new Date().toISOString().slice(0, 10);
		return edit(/^( *)(<release )/m, `$1<release version="${version}" date="${today}"/>\n$1$2`);
	}
	return content;
}

/** Brings the copy of the sources up to date, touching only the files whose content differs. */
function copySources(version: string): void {
	const files = execFileSync('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'], { cwd: repo, encoding: 'utf8' })
		.split('\0')
		.filter((path) => path !== '' && existsSync(join(repo, path)));
	const before = existsSync(copiedList) ? readFileSync(copiedList, 'utf8').split('\0').filter(Boolean) : [];
	const kept = new Set(files);
	for (const gone of before.filter((path) => !kept.has(path))) rmSync(join(source, gone), { force: true });
	for (const path of files) {
		const from = join(repo, path);
		const to = join(source, path);
		const wanted = raised(path, readFileSync(from), version);
		if (!existsSync(to) || !readFileSync(to).equals(wanted)) {
			mkdirSync(dirname(to), { recursive: true });
			writeFileSync(to, wanted);
		}
		chmodSync(to, statSync(from).mode & 0o777);
	}
	writeFileSync(copiedList, files.join('\0'));
	// The page builds with the tree's own packages.
	if (!existsSync(join(source, 'node_modules'))) symlinkSync(join(repo, 'node_modules'), join(source, 'node_modules'));
}

/** Builds the release after `current` as an AppImage around `daemon` (a packed daemon). */
export function buildNextRelease(current: string, daemon: string): Release {
	const version = nextVersion(current);
	mkdirSync(source, { recursive: true });
	copySources(version);
	const built = spawnSync(join(source, 'packaging', 'make-packages'), [outDir], {
		cwd: source,
		env: { ...process.env, PACKAGE_FORMATS: 'appimage', DAEMON: daemon },
		stdio: ['ignore', 'inherit', 'inherit']
	});
	if (built.status !== 0) throw new Error(`make-packages of ${version} ended with ${built.status ?? built.signal}`);
	const appimage = join(outDir, `${packageInfo.PRODUCT}-${version}-x86_64.AppImage`);
	return { version, appimage, appimageTar: `${appimage}.tar.gz` };
}
