// scripts/run-dev's veloran: handler, in private XDG folders with the real
// xdg-mime and GIO: while it runs, veloran: links start the build it runs;
// at its end (Ctrl+C included) the handler goes and the default from before
// comes back. A build stands in for the cockpit with a program that waits
// until it is ended, and records any URL it is started with.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { repo } from './lib/cockpit.ts';
import { isRunning, waitFor } from './lib/processes.ts';

const handlerId = 'dev.veloran.cockpit-dev.desktop';
const mime = 'x-scheme-handler/veloran';

const standIn = `#!/bin/sh
dir=$(dirname "$0")
if [ $# -gt 0 ]; then printf '%s\\n' "$*" >> "$dir/opened.log"; exit 0; fi
echo $$ > "$dir/running"
exec sleep 600
`;

const otherHandler = ['[Desktop Entry]', 'Type=Application', 'Name=Other', 'Exec=/bin/true %u', `MimeType=${mime};`, ''].join('\n');

interface Folders {
	env: NodeJS.ProcessEnv;
	build: string;
	/** Where the stand-in program writes what happens to it. */
	program: string;
	handler: string;
	list: string;
	applications: string;
}

/** Private XDG folders and a stand-in build (its path has a space, which Exec must quote). */
function prepare(): Folders {
	const root = mkdtempSync(join(process.env.VELORAN_TEST_SCRATCH ?? '/tmp', 'run-dev-'));
	const build = join(root, 'a build');
	mkdirSync(join(build, 'host'), { recursive: true });
	writeFileSync(join(build, 'build-settings.json'), JSON.stringify({ authApiBaseUrl: 'https://auth.invalid', clientId: 'test' }));
	writeFileSync(join(build, 'host', 'veloran-cockpit'), standIn, { mode: 0o755 });
	const env = { ...process.env, XDG_CONFIG_HOME: join(root, 'config'), XDG_DATA_HOME: join(root, 'data') };
	const applications = join(root, 'data', 'applications');
	mkdirSync(applications, { recursive: true });
	mkdirSync(join(root, 'config'), { recursive: true });
	return {
		env,
		build,
		program: join(build, 'host'),
		applications,
		handler: join(applications, handlerId),
		list: join(root, 'config', 'mimeapps.list')
	};
}

const read = (path: string) => (existsSync(path) ? readFileSync(path, 'utf8') : null);
/** The default handler as GIO (and with it the browsers) sees it. */
function defaultHandler(folders: Folders): string | null {
	const said = execFileSync('gio', ['mime', mime], { env: { ...folders.env, LC_ALL: 'C' }, encoding: 'utf8' });
	return /^Default application for .*: (\S+)$/m.exec(said)?.[1] ?? null;
}

// The process groups of the run-dev runs started here.
const groups: number[] = [];
afterEach(() => {
	for (const group of groups.splice(0)) {
		try {
			process.kill(-group, 'SIGTERM');
		} catch {
			// ended
		}
	}
});

/** Starts run-dev on the stand-in build and waits until the program runs. */
async function runDev(folders: Folders) {
	const child = spawn(join(repo, 'scripts', 'run-dev'), [folders.build], {
		cwd: repo,
		env: folders.env,
		detached: true,
		stdio: ['ignore', 'ignore', 'pipe']
	});
	groups.push(child.pid!);
	let stderr = '';
	child.stderr.on('data', (chunk) => (stderr += chunk));
	const ended = new Promise<number | string>((resolve) => child.on('exit', (code, signal) => resolve(code ?? String(signal))));
	const program = await waitFor('the program to run', () => {
		const pid = read(join(folders.program, 'running'));
		return pid ? Number(pid) : undefined;
	}).catch((error) => {
		throw new Error(`${String(error)}; run-dev said: ${stderr}`);
	});
	return {
		program,
		stderr: () => stderr,
		/** Ctrl+C in the terminal: SIGINT to the whole process group. */
		interrupt: () => process.kill(-child.pid!, 'SIGINT'),
		ended
	};
}

describe('make run registers the build for veloran: links', () => {
	test('while it runs the build is the default handler; Ctrl+C or the program ending takes it all back', async () => {
		for (const end of ['interrupt', 'program ends'] as const) {
			const folders = prepare();
			const run = await runDev(folders);

			const entry = read(folders.handler) ?? '';
			expect(entry).toContain(`Exec="${join(folders.build, 'host', 'veloran-cockpit')}" %u\n`);
			expect(entry).toContain(`MimeType=${mime};\n`);
			expect(entry).toContain('NoDisplay=true\n');
			expect(defaultHandler(folders)).toBe(handlerId);
			// What the desktop does with the sign-in's callback.
			const url = 'veloran://callback?code=abc&state=xyz';
			execFileSync('gio', ['open', url], { env: folders.env });
			expect(await waitFor('the build to be started with the URL', () => read(join(folders.program, 'opened.log')) ?? undefined)).toBe(`${url}\n`);

			if (end === 'interrupt') {
				run.interrupt();
			} else {
				process.kill(run.program, 'SIGTERM');
			}
			await run.ended;
			expect(existsSync(folders.handler), end).toBe(false);
			// No default was set before, and xdg-mime made the list for this run alone.
			expect(read(folders.list), end).toBe(null);
			expect(isRunning(run.program), end).toBe(false);
		}
	});

	test('the default from before comes back; one the person chose meanwhile stays', async () => {
		for (const meanwhile of [null, 'chosen.desktop']) {
			const folders = prepare();
			writeFileSync(join(folders.applications, 'other.desktop'), otherHandler);
			writeFileSync(join(folders.applications, 'chosen.desktop'), otherHandler);
			const list = `[Default Applications]\nx-scheme-handler/http=browser.desktop\n${mime}=other.desktop\ntext/plain=editor.desktop\n\n[Added Associations]\n${mime}=other.desktop;\n`;
			writeFileSync(folders.list, list);

			const run = await runDev(folders);
			expect(defaultHandler(folders)).toBe(handlerId);
			if (meanwhile) execFileSync('xdg-mime', ['default', meanwhile, mime], { env: folders.env });
			run.interrupt();
			await run.ended;

			expect(existsSync(folders.handler)).toBe(false);
			if (meanwhile) {
				expect(defaultHandler(folders)).toBe(meanwhile);
			} else {
				expect(read(folders.list)).toBe(list);
			}
			expect(read(join(folders.applications, 'other.desktop'))).toBe(otherHandler);
		}
	});

	test('a handler file of the same name that it did not write is neither replaced nor removed', async () => {
		const folders = prepare();
		const foreign = otherHandler.replace('Name=Other', 'Name=Not from run-dev');
		writeFileSync(folders.handler, foreign);
		const list = `[Default Applications]\n${mime}=other.desktop\n`;
		writeFileSync(join(folders.applications, 'other.desktop'), otherHandler);
		writeFileSync(folders.list, list);

		const run = await runDev(folders);
		expect(read(folders.handler)).toBe(foreign);
		expect(read(folders.list)).toBe(list);
		const said = `${folders.handler} exists and was not written by this run`;
		await waitFor('run-dev to say why', () => (run.stderr().includes(said) ? true : undefined));
		run.interrupt();
		await run.ended;
		expect(read(folders.handler)).toBe(foreign);
		expect(read(folders.list)).toBe(list);
	});
});
