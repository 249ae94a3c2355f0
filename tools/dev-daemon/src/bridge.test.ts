// The bridge as a page meets it: greeting, devices, frames, control mode,
// relay, and bad input that must change nothing.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, sleep, type Message } from './testing/bridge-client.ts';
import { endAllDaemons, isAlive, startDaemon, type DaemonProcess } from './testing/daemon-process.ts';
import { decodeBase64Png } from './testing/png-decode.ts';

let url = '';
let proc: DaemonProcess;
const clients: BridgeClient[] = [];

async function connect(): Promise<BridgeClient> {
	const c = await BridgeClient.connect(url);
	clients.push(c);
	await c.waitForType('hello');
	return c;
}

async function deviceList(c: BridgeClient): Promise<Message[]> {
	const from = c.received.length;
	c.send({ type: 'requestDevices' });
	return (await c.waitForType('devices', 5000, from)).devices as Message[];
}

async function capture(c: BridgeClient, device: string) {
	const from = c.received.length;
	c.send({ type: 'captureFrame', device });
	const m = await c.waitFor((m) => m.type === 'frame' && m.frame.device === device, 5000, from);
	expect(m.frame.image.format).toBe('png');
	return decodeBase64Png(m.frame.image.base64);
}

beforeAll(async () => {
	// The agent stays idle here: these tests look at the bridge alone.
	({ url, proc } = await startDaemon(['--action-interval', '0']));
});

afterAll(async () => {
	await Promise.all(clients.map((c) => c.close()));
	await endAllDaemons();
});

describe('greeting and devices', () => {
	it('greets every connection with hello first, with one session id and the mode in force', async () => {
		const a = await connect();
		const b = await connect();
		for (const c of [a, b]) {
			expect(c.received[0]).toEqual({ type: 'hello', sessionId: expect.any(String), mode: 'co-pilot' });
		}
		expect(a.received[0]!.sessionId).not.toBe('');
		expect(b.received[0]!.sessionId).toBe(a.received[0]!.sessionId);
	});

	it('answers requestDevices with phones, a browser session and a Flutter app, ids unique', async () => {
		const devices = await deviceList(await connect());
		expect(devices.length).toBeGreaterThanOrEqual(4);
		expect(new Set(devices.map((d) => d.id)).size).toBe(devices.length);
		const platforms = devices.map((d) => d.platform);
		expect(platforms).toEqual(expect.arrayContaining(['android', 'ios', 'web']));
		expect(devices.some((d) => d.flutter === true)).toBe(true);
		for (const d of devices) {
			expect(d).toEqual({
				id: expect.any(String),
				name: expect.any(String),
				platform: expect.any(String),
				...(d.flutter ? { flutter: true } : {}),
				viewport: { width: expect.any(Number), height: expect.any(Number) },
				devicePixelRatio: expect.any(Number)
			});
			expect(d.viewport.width).toBeGreaterThan(0);
			expect(d.viewport.height).toBeGreaterThan(0);
			expect(d.devicePixelRatio).toBeGreaterThanOrEqual(1);
		}
	});
});

describe('frames', () => {
	it('answers captureFrame with a PNG of the device screen, the size of its viewport, that moves over time', async () => {
		const c = await connect();
		const devices = await deviceList(c);
		const first = new Map<string, Buffer>();
		for (const d of devices) {
			const png = await capture(c, d.id);
			expect([png.width, png.height]).toEqual([d.viewport.width, d.viewport.height]);
			// A drawn screen, not a flat fill.
			const colours = new Set<number>();
			for (let i = 0; i < png.rgb.length; i += 3) colours.add(png.rgb.readUIntBE(i, 3));
			expect(colours.size).toBeGreaterThan(8);
			first.set(d.id, png.rgb);
		}
		await sleep(1100);
		for (const d of devices) expect((await capture(c, d.id)).rgb.equals(first.get(d.id)!)).toBe(false);
	});

	it('sends nothing for a device it does not have', async () => {
		const c = await connect();
		c.send({ type: 'captureFrame', device: 'no-such-device' });
		await sleep(300);
		expect(c.received.filter((m) => m.type === 'frame')).toEqual([]);
	});

	it('draws every frame at the size asked for on the command line', async () => {
		const other = await startDaemon(['--action-interval', '0', '--frame-size', '1280x720', '--devices', '6']);
		const c = await BridgeClient.connect(other.url);
		clients.push(c);
		const devices = await deviceList(c);
		expect(devices).toHaveLength(6);
		for (const d of devices) {
			const png = await capture(c, d.id);
			expect([png.width, png.height]).toEqual([1280, 720]);
		}
	});

	it('counts capture requests and the frames sent, and says so on SIGUSR2', async () => {
		const other = await startDaemon(['--action-interval', '0', '--devices', '2']);
		const c = await BridgeClient.connect(other.url);
		clients.push(c);
		const devices = await deviceList(c);
		for (const d of devices) await capture(c, d.id);
		c.send({ type: 'captureFrame', device: 'no-such-device' });
		await sleep(200);
		const bytes = c.received.filter((m) => m.type === 'frame').reduce((n, m) => n + JSON.stringify(m).length, 0);
		process.kill(other.proc.pid, 'SIGUSR2');
		const line = await other.proc.waitForLine(/^stats: /);
		expect(line).toBe(`stats: 2 frames sent (${bytes} bytes), 2 capture requests, 0 skipped while the page was behind`);
		expect(isAlive(other.proc.pid)).toBe(true);
	});
});

describe('control mode', () => {
	it('answers setMode with modeChanged to every client, ignores unknown modes, and greets later clients with the new mode', async () => {
		const a = await connect();
		const b = await connect();
		for (const mode of ['manual', 'auto-pilot', 'co-pilot'] as const) {
			const fromA = a.received.length;
			const fromB = b.received.length;
			a.send({ type: 'setMode', mode: 'sideways' });
			a.send({ type: 'setMode', mode });
			for (const [c, from] of [[a, fromA], [b, fromB]] as const) {
				const m = await c.waitForType('modeChanged', 5000, from);
				expect(m).toEqual({ type: 'modeChanged', mode });
			}
			const late = await connect();
			expect(late.received[0]).toMatchObject({ type: 'hello', mode });
			await late.close();
		}
	});
});

describe('relay', () => {
	it.each([
		{ token: 'access-123', relayUrl: 'wss://relay.veloran.dev/relay', connected: true },
		{ token: 'access-123', relayUrl: 'ws://127.0.0.1:8787/relay', connected: true },
		{ token: '', relayUrl: 'wss://relay.veloran.dev/relay', connected: false, error: /token/i },
		{ token: 'bad', relayUrl: 'wss://relay.veloran.dev/relay', connected: false, error: /refused/i },
		{ token: 'access-123', relayUrl: 'https://relay.veloran.dev/relay', connected: false, error: /ws:\/\/ or wss:\/\// },
		{ token: 'access-123', relayUrl: 'not an address', connected: false, error: /not a URL/i }
	])('enableRelay with token $token and $relayUrl → connected $connected', async ({ token, relayUrl, connected, error }) => {
		const c = await connect();
		c.send({ type: 'enableRelay', token, relayUrl });
		const m = await c.waitForType('relayStatus');
		expect(m.connected).toBe(connected);
		if (error) expect(m.error).toMatch(error);
		else expect(m).not.toHaveProperty('error');

		const from = c.received.length;
		c.send({ type: 'disableRelay' });
		expect(await c.waitForType('relayStatus', 5000, from)).toEqual({ type: 'relayStatus', connected: false });
	});
});

describe('bad input', () => {
	it('drops what is not a message, keeps the connection open and answers the next request', async () => {
		const c = await connect();
		const junk: (string | Buffer)[] = [
			'{',
			'not json at all',
			'[]',
			'[{"type":"requestDevices"}]',
			'"requestDevices"',
			'42',
			'null',
			'{}',
			'{"type":42}',
			'{"type":"futureMessage","x":1}',
			'{"type":"captureFrame"}',
			'{"type":"captureFrame","device":7}',
			'{"type":"decide"}',
			'{"type":"decide","decision":null}',
			'{"type":"decide","decision":{"id":7,"approve":"yes"}}',
			'{"type":"decide","decision":{"id":"nothing-pending","approve":true}}',
			'{"type":"setMode","mode":"warp"}',
			'{"type":"setMode"}',
			'{"type":"chat","text":5}',
			'{"type":"chat","text":"   ","paths":[]}',
			'{"type":"chat"}',
			'{"type":"hello","sessionId":"spoof","mode":"manual"}',
			'x'.repeat(100_000)
		];
		for (const text of junk) c.sendRaw(text);
		c.sendRaw(Buffer.from([0x7b, 0x00, 0xff]), true);
		c.sendRaw(Buffer.from('{"type":"requestDevices"}'), true);
		await sleep(400);
		expect(c.received.map((m) => m.type)).toEqual(['hello']);
		expect(c.isOpen).toBe(true);
		expect((await deviceList(c)).length).toBeGreaterThanOrEqual(4);
		expect(isAlive(proc.pid)).toBe(true);
		expect(proc.stderr()).not.toMatch(/internal error/);
	});
});
