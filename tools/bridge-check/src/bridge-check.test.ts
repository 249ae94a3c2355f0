// The kit against the development daemon (everything the deck relies on
// holds) and against small peers of the tests' own, each broken in one way,
// which get the verdict and evidence they deserve.

import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { WebSocketServer } from 'ws';
import { endAllStarted, spawnTool } from '../../shared/testing/tool-process.ts';
import { startDaemon, endAllDaemons } from '../../dev-daemon/src/testing/daemon-process.ts';
import { parseOptions, type Options } from './options.ts';
import { runCases, type CaseResult } from './run.ts';

const KIT = fileURLToPath(new URL('../bridge-check', import.meta.url));
const PNG = Buffer.from(
	'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==',
	'base64'
).toString('base64');

interface Flaws {
	noHello?: boolean;
	wrongDevice?: boolean;
	badPicture?: boolean;
	closeOnUnknown?: boolean;
	chatWithoutDone?: boolean;
}

/** A bridge that speaks the protocol, but for the flaws it is given. */
async function peer(flaws: Flaws = {}) {
	const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
	await new Promise((resolve) => server.once('listening', resolve));
	const devices = [{ id: 'd1', name: 'One', platform: 'android', viewport: { width: 1, height: 1 }, devicePixelRatio: 1 }];
	let mode = 'manual';
	server.on('connection', (socket) => {
		const send = (message: unknown) => socket.send(JSON.stringify(message));
		if (!flaws.noHello) send({ type: 'hello', sessionId: 'peer-1', mode });
		socket.on('message', (data) => {
			let message: Record<string, unknown>;
			try {
				message = JSON.parse(String(data));
			} catch {
				return;
			}
			switch (message.type) {
				case 'requestDevices':
					return send({ type: 'devices', devices });
				case 'captureFrame':
					if (message.device !== 'd1') return;
					return send({
						type: 'frame',
						frame: {
							device: flaws.wrongDevice ? 'd2' : 'd1',
							image: { format: 'png', base64: flaws.badPicture ? Buffer.from('GIF89a........').toString('base64') : PNG }
						}
					});
				case 'setMode':
					mode = String(message.mode);
					return send({ type: 'modeChanged', mode });
				case 'chat':
					send({ type: 'chatStart', id: 'c1' });
					send({ type: 'chatDelta', id: 'c1', text: 'hi' });
					if (!flaws.chatWithoutDone) send({ type: 'chatDone', id: 'c1' });
					return;
				case 'enableRelay':
					return send({ type: 'relayStatus', connected: true });
				case 'disableRelay':
					return send({ type: 'relayStatus', connected: false });
				default:
					if (flaws.closeOnUnknown) socket.close();
			}
		});
	});
	const address = server.address();
	return { url: `ws://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`, close: () => server.close() };
}

const peers: { close(): void }[] = [];
afterEach(() => {
	for (const p of peers.splice(0)) p.close();
});
afterAll(async () => {
	await endAllDaemons();
	await endAllStarted();
});

function options(url: string, extra: Partial<Options> = {}): Options {
	return { url, json: false, only: null, skip: [], answerMs: 1500, ...extra };
}
const verdicts = (results: CaseResult[]) => Object.fromEntries(results.map((r) => [r.name, r.verdict]));
const evidence = (results: CaseResult[], name: string) => results.find((r) => r.name === name)?.evidence ?? '';

describe('bridge-check against the development daemon', () => {
	let daemon: Awaited<ReturnType<typeof startDaemon>>;
	beforeAll(async () => {
		daemon = await startDaemon(['--seed', '7']);
	});

	it('passes every case, the clearance case once it is given a way to provoke an approval', async () => {
		const results = await runCases(options(daemon.url, { answerMs: 5000, provoke: 'tap the checkout button' }));
		expect(verdicts(results)).toEqual({
			greeting: 'pass',
			devices: 'pass',
			frames: 'pass',
			'frames-unknown-device': 'pass',
			modes: 'pass',
			chat: 'pass',
			clearance: 'pass',
			robustness: 'pass',
			'second-connection': 'pass',
			reconnect: 'pass',
			relay: 'pass'
		});
	});

	it('as a program: a table and its summary, --json for machines, status 0; a bad command line is status 2', async () => {
		const run = spawnTool('the kit', KIT, [daemon.url, '--skip', 'chat,clearance']);
		expect((await run.exited).code).toBe(0);
		expect(run.stdout()).toMatch(/^case +verdict +evidence$/m);
		expect(run.stdout()).toMatch(/^9 passed, 0 failed, 0 skipped$/m);
		const json = spawnTool('the kit', KIT, [daemon.url, '--json', '--only', 'greeting,relay']);
		expect((await json.exited).code).toBe(0);
		expect(JSON.parse(json.stdout())).toMatchObject({ summary: '2 passed, 0 failed, 0 skipped', cases: [{ name: 'greeting', verdict: 'pass' }, { name: 'relay', verdict: 'pass' }] });
		const bad = spawnTool('the kit', KIT, ['--only', 'nonsense']);
		expect((await bad.exited).code).toBe(2);
		expect(bad.stderr()).toContain('bad value for --only: nonsense');
		const help = spawnTool('the kit', KIT, ['--help']);
		expect((await help.exited).code).toBe(0);
		expect(help.stdout()).toContain('usage: bridge-check [URL] [options]');
	});
});

describe('bridge-check against broken peers', () => {
	it('passes a small peer that speaks the protocol, and skips clearance without --provoke', async () => {
		const good = await peer();
		peers.push(good);
		const results = await runCases(options(good.url));
		expect(results.filter((r) => r.verdict !== 'pass').map((r) => [r.name, r.verdict])).toEqual([['clearance', 'skip']]);
	});

	it.each<[string, Flaws, string, RegExp]>([
		['no hello', { noHello: true }, 'greeting', /no "hello" came/],
		['frames for the wrong device', { wrongDevice: true }, 'frames', /for d1: a frame for "d2" came/],
		['a picture that is not what its format says', { badPicture: true }, 'frames', /not a png: starts 47 49 46 38/],
		['closing on unknown types', { closeOnUnknown: true }, 'robustness', /the connection closed/],
		['chat without a done', { chatWithoutDone: true }, 'chat', /neither "chatDone" nor "chatError" came/]
	])('fails a peer with %s in the right case, with evidence', async (_, flaws, failing, said) => {
		const broken = await peer(flaws);
		peers.push(broken);
		const results = await runCases(options(broken.url));
		expect(results.find((r) => r.name === failing)?.verdict).toBe('fail');
		expect(evidence(results, failing)).toMatch(said);
	});

	it('fails every case, quickly and without a crash, where nothing listens', async () => {
		const results = await runCases(options('ws://127.0.0.1:9', { only: ['greeting', 'frames'] }));
		expect(results.map((r) => r.verdict)).toEqual(['fail', 'fail']);
	});
});

describe('the command line', () => {
	it.each<[string[], string]>([
		[['ws://127.0.0.1:7000', '--json', '--only', 'greeting'], 'run'],
		[['http://x'], 'not a ws:// or wss:// address: http://x'],
		[['--answer-ms', '5'], 'bad value for --answer-ms: 5'],
		[['--provoke', ' '], 'bad value for --provoke:  '],
		[['--frobnicate'], 'unknown option --frobnicate']
	])('%j', (argv, expected) => {
		const line = parseOptions(argv);
		expect(line.kind === 'error' ? line.message : line.kind).toBe(expected);
	});
});
