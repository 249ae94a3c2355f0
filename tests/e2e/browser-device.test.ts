// A real browser as a device: the development daemon's headless Chromium on
// its own shop page, supervised from the real window. The person clears the
// agent's actions in the dock; the page changes only after an approval.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { WebSocket } from 'ws';
import type { Cockpit } from './lib/cockpit.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { startDevDaemon, type DevDaemon } from './lib/dev-daemon.ts';
import { waitFor } from './lib/processes.ts';
import { clickButton, openLocalDeck, waitForText } from './lib/sign-in.ts';

type Message = { type: string } & Record<string, any>;

/** A second connection to the daemon: it hears what the deck hears and takes frames of its own. */
class Watcher {
	readonly received: Message[] = [];
	private constructor(private readonly socket: WebSocket) {
		socket.on('message', (data) => this.received.push(JSON.parse(String(data))));
	}
	static async open(url: string): Promise<Watcher> {
		const socket = new WebSocket(url);
		await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
		return new Watcher(socket);
	}
	next(what: string, match: (m: Message) => boolean, from: number, timeoutMs = 20_000): Promise<Message> {
		return waitFor(what, () => this.received.slice(from).find(match), timeoutMs);
	}
	async frame(): Promise<string> {
		const from = this.received.length;
		this.socket.send(JSON.stringify({ type: 'captureFrame', device: 'browser-1' }));
		return (await this.next('a frame', (m) => m.type === 'frame', from)).frame.image.base64;
	}
	close(): void {
		this.socket.close();
	}
}

let auth: DevAuth;
let daemon: DevDaemon;
let cockpit: Cockpit;
let watcher: Watcher;

beforeAll(async () => {
	auth = await DevAuth.start();
	daemon = await startDevDaemon(['--devices', '0', '--browser', 'shop', '--mode', 'co-pilot', '--action-interval', '300']);
	watcher = await Watcher.open(`ws://127.0.0.1:${daemon.port}`);
	cockpit = await openLocalDeck();
}, 120_000);

afterAll(async () => {
	watcher?.close();
	await cockpit?.dispose();
	await daemon?.stop();
	auth?.stop();
});

/** The browser tile's latest picture number, once it shows one. */
const tileFrame = () =>
	cockpit.session.execute<string | null>(
		`const tile = document.querySelector('[aria-label="Sessions"] article[aria-label="Chromium · shop"]');
		 const picture = tile && tile.querySelector('canvas, img');
		 return picture && picture.width > 0 ? picture.getAttribute('data-frame') : null;`
	);

test('an approved click changes what the browser shows; a denied action changes nothing', async () => {
	await waitFor('the browser tile to show a frame', tileFrame, 30_000);
	let deniedClick = false;
	for (let from = 0; ; ) {
		const asked = await watcher.next('an approval', (m) => m.type === 'approvalRequested', from);
		from = watcher.received.indexOf(asked) + 1;
		const { approval } = asked;
		await waitForText(cockpit, approval.summary);
		const before = await watcher.frame();
		const addToCart = approval.action.type === 'tap' && String(approval.action.target).startsWith('Add to cart');
		const mark = watcher.received.length;
		expect(await clickButton(cockpit, addToCart ? 'Approve' : 'Deny')).toBe(true);
		const logged = await watcher.next(
			`"${approval.summary}" logged`,
			(m) => m.type === 'actionLogged' && m.entry.summary === approval.summary && m.entry.gated,
			mark
		);
		if (!addToCart) {
			expect(logged.entry.result).toMatchObject({ ok: false, error: { code: 'denied' } });
			expect(await watcher.frame()).toBe(before);
			deniedClick ||= approval.action.type === 'tap';
			continue;
		}
		expect(logged.entry.result).toEqual({ ok: true, kind: 'ack' });
		expect(await watcher.frame()).not.toBe(before);
		// The deck takes the changed page too.
		const shown = await tileFrame();
		await waitFor('the tile to take a new frame', async () => ((await tileFrame()) !== shown ? true : undefined), 20_000);
		await cockpit.saveScreenshot('browser-device-approved-click');
		break;
	}
	expect(deniedClick).toBe(true);
	await waitForText(cockpit, 'click · Add to cart: Sea salt');
}, 180_000);
