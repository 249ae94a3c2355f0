// The page's fonts come from the host as fonts of the system, so that
// loading the page again leaves nothing behind in its web process: the
// engine kept every web font instance of every earlier document.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { sleep, waitFor } from './lib/processes.ts';
import { webProcessesOf } from './lib/web-processes.ts';

/** The web process's own memory: its anonymous pages, in MiB. */
const anonMiB = (pid: number) =>
	Number(/^Pss_Anon:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))![1]) / 1024;

let cockpit: Cockpit;
beforeAll(async () => {
	cockpit = await Cockpit.launch(prepareInstall());
}, 120_000);
afterAll(async () => {
	await cockpit?.dispose();
});

/** Loads the page again and waits until it has drawn its text. */
async function reload(): Promise<void> {
	await cockpit.session.execute('location.reload();');
	await sleep(200); // the old document answers until the new one starts
	await cockpit.waitForPage();
	await waitFor('the page to draw its text', async () =>
		(await cockpit.session.execute<boolean>('return document.fonts.status === "loaded" && document.body.innerText.length > 20;')) ? true : undefined
	);
}

test('the web process reads the page fonts from the host and declares none of its own', async () => {
	await reload();
	const [web] = webProcessesOf(cockpit.pid);
	const page = await cockpit.session.execute<{ fonts: string | undefined; faces: number }>(
		'return { fonts: document.documentElement.dataset.fonts, faces: document.fonts.size };'
	);
	expect(page).toEqual({ fonts: 'system', faces: 0 });
	const maps = readFileSync(`/proc/${web}/maps`, 'utf8');
	// The body's family at least; which others the page shows depends on its screen.
	expect(maps).toMatch(/\/page-fonts\/inter-latin[^\n]*\.woff2/);
	expect(cockpit.stderr()).not.toContain('the page loads its own');
});

test('loading the page again and again leaves its web process no bigger', async () => {
	const [web] = webProcessesOf(cockpit.pid);
	for (let i = 0; i < 3; i++) await reload();
	await sleep(3000);
	const before = anonMiB(web);
	const seen: number[] = [];
	for (let i = 0; i < 15; i++) {
		await reload();
		await sleep(500);
		seen.push(Math.round(anonMiB(web)));
	}
	await sleep(3000);
	const after = anonMiB(web);
	console.log(before, seen, after);
	// With fonts of its own the page left about 2 MiB behind at every load.
	expect(after - before).toBeLessThan(12);
}, 180_000);
