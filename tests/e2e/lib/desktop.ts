// Stand-ins for the desktop around the cockpit: a default handler for web
// URLs registered in the private XDG folders of the test environment.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const dataHome = () => process.env.XDG_DATA_HOME ?? join(process.env.HOME ?? '/tmp', '.local', 'share');
const configHome = () => process.env.XDG_CONFIG_HOME ?? join(process.env.HOME ?? '/tmp', '.config');

export interface UrlHandler {
	/** The URLs the handler was started with, in order. */
	opened(): string[];
	/** Where the followed redirects ended, in order. */
	landed(): string[];
	/** How many started handlers have not finished yet. */
	running(): number;
}

/**
 * Registers a handler for http and https (and mailto) that records each URL
 * it is started with, as the system browser would receive it. With
 * `followRedirects`, it also loads the URL and records where its redirects
 * end when they leave the web (the sign-in callback, for instance).
 */
export function registerUrlHandler(options: { followRedirects?: boolean } = {}): UrlHandler {
	const dir = mkdtempSync(join(process.env.VELORAN_TEST_SCRATCH ?? '/tmp', 'browser-'));
	const log = join(dir, 'opened.log');
	const landed = join(dir, 'landed.log');
	const script = join(dir, 'browser');
	const follow = options.followRedirects
		? `node '${join(import.meta.dirname, '..', 'fixtures', 'follow-redirects.mjs')}' "$1" >> '${landed}'\n`
		: '';
	writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n${follow}`, { mode: 0o755 });
	const applications = join(dataHome(), 'applications');
	mkdirSync(applications, { recursive: true });
	writeFileSync(
		join(applications, 'veloran-test-browser.desktop'),
		[
			'[Desktop Entry]',
			'Type=Application',
			'Name=Test browser',
			`Exec=${script} %u`,
			'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;',
			''
		].join('\n')
	);
	mkdirSync(configHome(), { recursive: true });
	writeFileSync(
		join(configHome(), 'mimeapps.list'),
		[
			'[Default Applications]',
			'x-scheme-handler/http=veloran-test-browser.desktop',
			'x-scheme-handler/https=veloran-test-browser.desktop',
			'x-scheme-handler/mailto=veloran-test-browser.desktop',
			''
		].join('\n')
	);
	const lines = (path: string) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : []);
	return { opened: () => lines(log), landed: () => lines(landed), running: () => processesRunning(script) };
}

/** Processes whose command line names `path` (an ended one that is not reaped yet has none). */
function processesRunning(path: string): number {
	let count = 0;
	for (const entry of readdirSync('/proc')) {
		if (!/^\d+$/.test(entry)) continue;
		try {
			if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(path)) count++;
		} catch {
			// ended meanwhile
		}
	}
	return count;
}
