// A browser device of the daemon, through the bridge: a real headless
// Chromium on the daemon's own shop page.

import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, type Message } from '../testing/bridge-client.ts';
import { endAllDaemons, isAlive, spawnDaemon, startDaemon, type DaemonProcess } from '../testing/daemon-process.ts';

/** The width and height a JPEG's frame header declares, or null when `bytes` is not a JPEG. */
function jpegSize(bytes: Buffer): { width: number; height: number } | null {
	if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
	for (let at = 2; at + 9 < bytes.length; ) {
		if (bytes[at] !== 0xff) return null;
		const marker = bytes[at + 1]!;
		const length = bytes.readUInt16BE(at + 2);
		if (marker >= 0xc0 && marker <= 0xc3) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
		at += 2 + length;
	}
	return null;
}

/** Every process below `pid`. */
function descendants(pid: number): number[] {
	const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' });
	const children = new Map<number, number[]>();
	for (const line of out.trim().split('\n')) {
		const [child, parent] = line.trim().split(/\s+/).map(Number) as [number, number];
		children.set(parent, [...(children.get(parent) ?? []), child]);
	}
	const found: number[] = [];
	const walk = (p: number) => {
		for (const c of children.get(p) ?? []) {
			found.push(c);
			walk(c);
		}
	};
	walk(pid);
	return found;
}

describe('a browser device on the shop page', () => {
	let proc: DaemonProcess;
	let client: BridgeClient;
	let browserProcesses: number[] = [];

	beforeAll(async () => {
		const started = await startDaemon(['--devices', '0', '--browser', 'shop', '--mode', 'co-pilot', '--action-interval', '150']);
		proc = started.proc;
		client = await BridgeClient.connect(started.url);
		browserProcesses = descendants(proc.pid);
	}, 60_000);
	afterAll(async () => {
		await client?.close();
		await endAllDaemons();
	});

	const frame = async (): Promise<string> => {
		const from = client.received.length;
		client.send({ type: 'captureFrame', device: 'browser-1' });
		const m = await client.waitFor((x) => x.type === 'frame', 10_000, from);
		return m.frame.image.base64 as string;
	};

	it('is listed as a web device, and its frames are screenshots at its viewport', async () => {
		client.send({ type: 'requestDevices' });
		const { devices } = await client.waitForType('devices');
		expect(devices).toEqual([
			{ id: 'browser-1', name: 'Chromium · shop', platform: 'web', viewport: { width: 1280, height: 720 }, devicePixelRatio: 1 }
		]);
		const from = client.received.length;
		client.send({ type: 'captureFrame', device: 'browser-1' });
		const m = await client.waitFor((x) => x.type === 'frame', 10_000, from);
		expect(m.frame.device).toBe('browser-1');
		expect(m.frame.image.format).toBe('jpeg');
		expect(jpegSize(Buffer.from(m.frame.image.base64, 'base64'))).toEqual({ width: 1280, height: 720 });
		expect(proc.stderr()).toMatch(/shop page at http:\/\/127\.0\.0\.1:\d+\/shop\//);
	});

	it('changes the page for an approved click only: a denied action leaves every frame as it was', async () => {
		const decided = async (approval: Message, approve: boolean): Promise<Message> => {
			const from = client.received.length;
			client.send({ type: 'decide', decision: { id: approval.id, approve } });
			return client.waitFor((m) => m.type === 'actionLogged' && m.entry.summary === approval.summary && m.entry.gated, 10_000, from);
		};
		const seen: string[] = [];
		let deniedClick = false;
		for (let from = 0; ; ) {
			const asked = await client.waitFor((m) => m.type === 'approvalRequested', 15_000, from);
			from = client.received.indexOf(asked) + 1;
			const { approval } = asked;
			seen.push(approval.summary);
			const before = await frame();
			const addToCart = approval.action.type === 'tap' && String(approval.action.target).startsWith('Add to cart');
			if (!addToCart) {
				// Anything else is refused: the page must stay as it is.
				const logged = await decided(approval, false);
				expect(logged.entry.result).toMatchObject({ ok: false, error: { code: 'denied' } });
				expect(await frame()).toBe(before);
				deniedClick ||= approval.action.type === 'tap';
				continue;
			}
			const logged = await decided(approval, true);
			expect(logged.entry.result).toEqual({ ok: true, kind: 'ack' });
			expect(await frame()).not.toBe(before);
			break;
		}
		expect(deniedClick).toBe(true);
		expect(seen).toEqual(expect.arrayContaining(['click · Cart', 'scroll down · page', 'click · Add to cart: Sea salt']));
		// What is seen without clearance ran on its own, with real results.
		const entries = client.received.filter((m) => m.type === 'actionLogged').map((m) => m.entry);
		const shot = entries.find((e) => e.action.type === 'screenshot');
		expect(shot.result.image.format).toBe('jpeg');
		expect(jpegSize(Buffer.from(shot.result.image.base64, 'base64'))).toEqual({ width: 1280, height: 720 });
		const tree = entries.find((e) => e.action.type === 'getUiTree');
		expect(tree.result.tree.text).toContain('button "Add to cart: Sea salt"');
		expect(tree.result.tree.text).toContain('input[type=search] "Search"');
	}, 60_000);

	it('ends its browser with it', async () => {
		expect(browserProcesses.length).toBeGreaterThan(0);
		proc.child.kill('SIGTERM');
		expect(await proc.exited).toEqual({ code: 0, signal: null });
		for (let i = 0; i < 50 && browserProcesses.some(isAlive); i++) await new Promise((r) => setTimeout(r, 100));
		expect(browserProcesses.filter(isAlive)).toEqual([]);
	});
});

describe('the --browser option', () => {
	it.each([
		['an address that is not http or https', ['--browser', 'file:///etc/passwd'], 2, /bad value for --browser: file:\/\/\/etc\/passwd/],
		['no address', ['--browser'], 2, /bad value for --browser/],
		['a browser that is not there', ['--browser', 'shop'], 1, /cannot start the bridge: browser devices need \/nonexistent\/chromium, which is missing/]
	])('refuses %s', async (_, args, code, message) => {
		const proc = spawnDaemon(['--bridge-port', '0', '--devices', '0', ...args], {
			env: { ...process.env, VELORAN_CHROMIUM: '/nonexistent/chromium' }
		});
		expect((await proc.exited).code).toBe(code);
		expect(proc.stderr()).toMatch(message);
	});
});
