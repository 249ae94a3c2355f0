// The deck in the real window, against the development daemon that the host
// launches beside itself.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { WebSocketServer } from 'ws';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { sleep, waitFor } from './lib/processes.ts';
import { clickButton, storeSession, waitForText } from './lib/sign-in.ts';

/** A bridge of the test's own that records what each connection receives. */
async function recordingBridge() {
	const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
	await new Promise((resolve) => server.once('listening', resolve));
	const connections: { messages: { type: string; token?: string }[]; closed: boolean }[] = [];
	server.on('connection', (socket) => {
		const connection = { messages: [] as { type: string; token?: string }[], closed: false };
		connections.push(connection);
		socket.on('message', (data) => connection.messages.push(JSON.parse(String(data))));
		socket.on('close', () => (connection.closed = true));
		socket.send(JSON.stringify({ type: 'hello', sessionId: 'test-bridge-1', mode: 'manual' }));
	});
	const address = server.address();
	const url = `ws://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
	return { url, connections, close: () => server.close() };
}

/** Sets a field the way typing would, so the page's bindings see it. */
const typeInto = (cockpit: Cockpit, label: string, text: string) =>
	cockpit.session.execute(
		`const field = document.querySelector('input[aria-label="' + arguments[0] + '"]');
		 field.value = arguments[1];
		 field.dispatchEvent(new Event('input', { bubbles: true }));`,
		label,
		text
	);

interface DeckView {
	pictures: number; // device tiles showing a frame
	cards: number; // clearance cards, one Approve button each
}

const readDeck = (cockpit: Cockpit) =>
	cockpit.session.execute<DeckView>(
		`const sessions = document.querySelector('[aria-label="Sessions"]');
		 return {
		   pictures: [...sessions.querySelectorAll('img')].filter((img) => img.src.startsWith('data:image/')).length,
		   cards: [...document.querySelectorAll('button')].filter((b) => b.textContent.trim().startsWith('Approve')).length,
		 };`
	);

describe('the deck in the window', () => {
	let cockpit: Cockpit;
	let auth: DevAuth;
	beforeAll(async () => {
		auth = await DevAuth.start();
		await storeSession(registerUrlHandler({ followRedirects: true }));
		// The session restores at start, so the deck opens at once.
		cockpit = await Cockpit.launch(prepareInstall({ daemon: 'dev' }));
		await waitForText(cockpit, 'Driven');
	}, 120_000);
	afterAll(async () => {
		await cockpit?.dispose();
		auth?.stop();
	});

	test('connects to the daemon the host launched and shows its devices with live frames', async () => {
		await waitFor('the daemon to listen', () => (cockpit.stderr().includes('[daemon] bridge listening') ? true : undefined));
		const deck = await waitFor(
			'tiles with pictures',
			async () => {
				const view = await readDeck(cockpit);
				return view.pictures >= 2 ? view : undefined;
			},
			20_000
		);
		expect(deck.pictures).toBeGreaterThanOrEqual(2);
		const text = await cockpit.session.execute<string>('return document.body.innerText;');
		expect(text).toContain('Pixel 8');
		expect(text).toContain('LIVE');
		await cockpit.saveScreenshot('deck-live');
	});

	test('an approval is cleared with the A key and the daemon receives the decision', async () => {
		const requested = await waitFor(
			'a clearance request',
			() => /\[daemon\] clearance requested (\S+):/.exec(cockpit.stderr())?.[1],
			20_000
		);
		await waitFor('its card', async () => ((await readDeck(cockpit)).cards > 0 ? true : undefined));
		const before = (await readDeck(cockpit)).cards;
		await cockpit.session.pressKeys('a');
		await waitFor('the approval to reach the daemon', () =>
			cockpit.stderr().includes(`[daemon] clearance ${requested} approved`) ? true : undefined
		);
		// The oldest card went at once; newer requests may have arrived since.
		expect((await readDeck(cockpit)).cards).toBeLessThanOrEqual(before);
		await cockpit.saveScreenshot('deck-after-approval');
	});

	test('a project added in the switcher reconnects the deck there, with the relay on every connection', async () => {
		const bridge = await recordingBridge();
		try {
			await cockpit.session.execute(`document.querySelector('button[aria-haspopup="dialog"]').click();`);
			expect(await clickButton(cockpit, '+ New project')).toBe(true);
			await typeInto(cockpit, 'Project name', 'Bench rig');
			await typeInto(cockpit, 'Bridge address', bridge.url);
			expect(await clickButton(cockpit, 'Add')).toBe(true);
			const [connection] = await waitFor('the new bridge to be greeted', () =>
				bridge.connections[0]?.messages.some((m) => m.type === 'enableRelay') ? bridge.connections : undefined
			);
			const types = connection.messages.map((m) => m.type);
			expect(types.slice(0, 2)).toEqual(['requestDevices', 'enableRelay']);
			const stored = await cockpit.session.invoke('secrets.read', { name: 'veloran.auth.v2' });
			const accessToken = JSON.parse(String(stored.value)).accessToken;
			expect(connection.messages.find((m) => m.type === 'enableRelay')?.token).toBe(accessToken);
			await waitForText(cockpit, 'Bench rig');
			await cockpit.saveScreenshot('deck-switched-project');

			// Signing out closes the bridge, and no reconnect follows.
			await cockpit.session.execute(`document.querySelector('button[aria-label="Account"]').click();`);
			expect(await clickButton(cockpit, 'Sign out')).toBe(true);
			await waitFor('the bridge to close', () => (connection.closed ? true : undefined));
			const count = bridge.connections.length;
			await sleep(3000);
			expect(bridge.connections.length).toBe(count);
			await waitForText(cockpit, 'Sign in with');
		} finally {
			bridge.close();
		}
	});
});
