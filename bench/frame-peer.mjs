#!/usr/bin/env node
// A bridge peer for bench/frame-sweep: serves the bridge on 127.0.0.1 with
// ONE device whose frames are PNGs of random noise (incompressible), of a
// byte size the bench chooses while it runs. It greets like the daemon,
// answers "requestDevices" with the device and every "captureFrame" with a
// frame, and ignores everything else.
//
//   node bench/frame-peer.mjs [--bridge-port N] [--parent-watchdog]
//        --sizes BYTES,BYTES,... --size-file PATH [--flood-file PATH]
//
// Every size is encoded once at start, in two variants (so that two frames
// in a row differ). Before each frame the peer reads PATH: a byte count from
// --sizes chooses that size (until then the first one is used). Like the
// development daemon it leaves a request unanswered while the page is more
// than 8 MiB behind on its socket, and logs its counts on SIGUSR2:
//   stats: N frames sent (B bytes), R capture requests, S skipped while the page was behind; size X
// When the number in the file given by --flood-file grows, it floods every
// connected page with log entries: 1000 taps on the device in 20 batches of
// 50, 45 ms apart, summaries "flood K entry I" for the K-th flood, and logs
// "flood K: 1000 entries sent in T ms".
// The host starts it in the daemon's place with "--bridge-port 7878
// --parent-watchdog"; with the watchdog it ends when standard input does.

import { randomUUID } from 'node:crypto';
import { readFileSync, watchFile } from 'node:fs';
import { WebSocketServer } from 'ws';
import { noisePng } from '../tests/e2e/lib/noise-png.mjs';

const FRAME_BACKLOG_BYTES = 8 << 20;
const DEVICE = { id: 'sweep', name: 'Sweep screen', platform: 'web', viewport: { width: 1280, height: 720 }, devicePixelRatio: 1 };

const log = (line) => {
	try {
		process.stderr.write(`${line}\n`);
	} catch {
		// nobody reads any more
	}
};

function option(name, fallback) {
	const i = process.argv.lastIndexOf(name);
	return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const port = Number(option('--bridge-port', '7878'));
const sizeFile = option('--size-file', null);
const floodFile = option('--flood-file', null);
const sizes = option('--sizes', String(1 << 20))
	.split(',')
	.map((s) => Number(s))
	.filter((n) => Number.isInteger(n) && n > 100);
if (sizes.length === 0 || !Number.isInteger(port)) {
	log('frame-peer: bad --sizes or --bridge-port');
	process.exit(2);
}

/** A noise PNG, 16:9, of about `bytes` bytes (at least). */
function noisePngOfSize(bytes) {
	const height = Math.max(1, Math.round(Math.sqrt(((bytes / 3) * 9) / 16)));
	const width = Math.max(1, Math.ceil((bytes / height - 1) / 3));
	const png = noisePng(width, height);
	return { width, height, bytes: png.length, base64: png.toString('base64') };
}

// size → two ready "frame" messages as JSON text
const frames = new Map();
for (const size of sizes) {
	const variants = [noisePngOfSize(size), noisePngOfSize(size)];
	frames.set(
		size,
		variants.map((v) => JSON.stringify({ type: 'frame', frame: { device: DEVICE.id, image: { format: 'png', base64: v.base64 } } }))
	);
	log(`size ${size}: ${variants[0].width}x${variants[0].height} PNG of ${variants[0].bytes} bytes, message of ${frames.get(size)[0].length} bytes`);
}

let current = sizes[0];
function chosenSize() {
	if (!sizeFile) return current;
	try {
		const n = Number(readFileSync(sizeFile, 'utf8').trim());
		if (frames.has(n)) current = n;
	} catch {
		// no choice yet
	}
	return current;
}

const stats = { requests: 0, sent: 0, bytes: 0, skipped: 0 };
let turn = 0;

const server = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false, maxPayload: 1 << 20 });
server.on('error', (error) => {
	log(`frame-peer: ${error.message}`);
	process.exit(error.code === 'EADDRINUSE' ? 3 : 1);
});
server.on('listening', () => log(`bridge listening on ws://127.0.0.1:${server.address().port}`));
server.on('connection', (socket) => {
	socket.send(JSON.stringify({ type: 'hello', sessionId: randomUUID(), mode: 'auto-pilot' }));
	socket.on('error', () => socket.terminate());
	socket.on('message', (data, isBinary) => {
		if (isBinary) return;
		let message;
		try {
			message = JSON.parse(String(data));
		} catch {
			return;
		}
		if (message?.type === 'requestDevices') {
			socket.send(JSON.stringify({ type: 'devices', devices: [DEVICE] }));
		} else if (message?.type === 'captureFrame' && message.device === DEVICE.id) {
			stats.requests++;
			if (socket.bufferedAmount > FRAME_BACKLOG_BYTES) {
				stats.skipped++;
				return;
			}
			const text = frames.get(chosenSize())[turn++ % 2];
			socket.send(text);
			stats.sent++;
			stats.bytes += text.length;
		}
	});
});

const FLOOD_BATCHES = 20;
const FLOOD_BATCH_SIZE = 50;
const FLOOD_PAUSE_MS = 45;
let floods = 0;

function flood(number) {
	const started = Date.now();
	let batch = 0;
	const sendBatch = () => {
		for (let i = batch * FLOOD_BATCH_SIZE + 1; i <= (batch + 1) * FLOOD_BATCH_SIZE; i++) {
			const text = JSON.stringify({
				type: 'actionLogged',
				entry: {
					id: `flood-${number}-${i}`,
					at: Date.now(),
					action: { type: 'tap', device: DEVICE.id, x: i, y: i },
					result: { ok: true, kind: 'ack' },
					gated: false,
					summary: `flood ${number} entry ${i}`,
					durationMs: 3
				}
			});
			for (const client of server.clients) client.send(text);
		}
		batch++;
		if (batch < FLOOD_BATCHES) setTimeout(sendBatch, FLOOD_PAUSE_MS);
		else log(`flood ${number}: ${FLOOD_BATCHES * FLOOD_BATCH_SIZE} entries sent in ${Date.now() - started} ms`);
	};
	sendBatch();
}

if (floodFile) {
	watchFile(floodFile, { interval: 100 }, () => {
		let wanted = 0;
		try {
			wanted = Number(readFileSync(floodFile, 'utf8').trim()) || 0;
		} catch {
			// not written yet
		}
		while (floods < wanted) flood(++floods);
	});
}
process.on('SIGUSR2', () =>
	log(`stats: ${stats.sent} frames sent (${stats.bytes} bytes), ${stats.requests} capture requests, ${stats.skipped} skipped while the page was behind; size ${current}`)
);
const stop = () => {
	for (const client of server.clients) client.terminate();
	server.close(() => process.exit(0));
	setTimeout(() => process.exit(0), 500).unref();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (process.argv.includes('--parent-watchdog')) {
	process.stdin.on('end', stop);
	process.stdin.on('close', stop);
	process.stdin.resume();
}
