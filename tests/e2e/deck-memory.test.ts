// A busy action log leaves its web process no bigger: rows come in, fade in
// and leave the log, and nothing keeps the rows that left. The engine keeps
// an element alive for as long as script holds one of its animations, so a
// page that asked for the animations of each new row kept every row it
// ever showed (about 10 KiB each here).
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { WebSocket } from 'ws';
import type { Cockpit } from './lib/cockpit.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { startDevDaemon, type DevDaemon } from './lib/dev-daemon.ts';
import { sleep, waitFor } from './lib/processes.ts';
import { webProcessesOf } from './lib/web-processes.ts';
import { openLocalDeck } from './lib/sign-in.ts';

/** The web process's own memory: its anonymous pages, in MiB. */
const anonMiB = (pid: number) =>
	Number(/^Pss_Anon:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))![1]) / 1024;

let auth: DevAuth;
let daemon: DevDaemon;
let cockpit: Cockpit;
let logged = 0;
let socket: WebSocket;

beforeAll(async () => {
	auth = await DevAuth.start();
	daemon = await startDevDaemon(['--devices', '2', '--frame-size', '320x180', '--mode', 'auto-pilot', '--action-interval', '20']);
	// A second connection counts the actions the deck hears.
	socket = new WebSocket(`ws://127.0.0.1:${daemon.port}`);
	socket.on('message', (data) => {
		if (JSON.parse(String(data)).type === 'actionLogged') logged += 1;
	});
	await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
	cockpit = await openLocalDeck();
}, 120_000);

afterAll(async () => {
	socket?.close();
	await cockpit?.dispose();
	await daemon?.stop();
	auth?.stop();
});

const rowsShown = () =>
	cockpit.session.execute<number>('return document.querySelectorAll(\'[aria-label="Telemetry"] li\').length;');

/** Waits until `count` more actions were logged. */
async function actions(count: number): Promise<void> {
	const until = logged + count;
	await waitFor(`${count} actions`, async () => (logged >= until ? true : undefined), 240_000);
}

test('thousands of log rows come and go and the web process stays as big as it was', async () => {
	await waitFor('a full log', async () => ((await rowsShown()) >= 300 ? true : undefined), 60_000);
	const [web] = webProcessesOf(cockpit.pid);
	await actions(600);
	const before = anonMiB(web);
	await actions(3000);
	await sleep(2000);
	const after = anonMiB(web);
	console.log(`web process anonymous memory: ${before.toFixed(1)} → ${after.toFixed(1)} MiB`);
	expect(await rowsShown()).toBe(300);
	// Kept rows grew it by about 30 MiB over these 3000.
	expect(after - before).toBeLessThan(10);
}, 300_000);
