// Debian's Chromium, headless, driven through the DevTools protocol. One
// browser serves every browser device; each device has a context of its
// own (its own cookies and storage). playwright-core is loaded only when a
// browser device is asked for, so the daemon without one starts as fast as
// before; the packaged daemon goes without it.

import { existsSync } from 'node:fs';
import type { Browser } from 'playwright-core';
import { errorLine } from '../../../shared/log.ts';

export const CHROMIUM = process.env.VELORAN_CHROMIUM ?? '/usr/bin/chromium';

export async function launchChromium(): Promise<Browser> {
	if (!existsSync(CHROMIUM)) throw new Error(`browser devices need ${CHROMIUM}, which is missing (install Debian's chromium)`);
	let chromium: typeof import('playwright-core').chromium;
	try {
		({ chromium } = await import('playwright-core'));
	} catch {
		// The packaged daemon leaves the browser driver out.
		throw new Error('browser devices need playwright-core, which is not installed (run tools/dev-daemon/veloran-daemon from the source tree)');
	}
	try {
		return await chromium.launch({
			executablePath: CHROMIUM,
			headless: true,
			// The daemon ends the browser itself, after its own last words.
			handleSIGINT: false,
			handleSIGTERM: false,
			handleSIGHUP: false,
			args: [
				// Chromium refuses to start as root with its sandbox; elsewhere it keeps it.
				...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
				'--disable-gpu',
				'--no-first-run',
				'--disable-background-networking',
				'--disable-component-update',
				'--disable-sync',
				'--mute-audio',
				'--hide-scrollbars'
			]
		});
	} catch (error) {
		throw new Error(`${CHROMIUM} did not start for a browser device (${errorLine(error)})`);
	}
}
