// The deck in the real window, against the development daemon that the host
// launches beside itself.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { WebSocketServer } from 'ws';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { sleep, waitFor } from './lib/processes.ts';
import { clickButton, storeSession, waitForText } from './lib/sign-in.ts';

const icon = readFileSync(join(import.meta.dirname, '..', '..', 'icons', '128x128.png')).toString('base64');
const svg = Buffer.from(
	'<svg xmlns="http://www.w3.org/2000/svg" width="40" height="80"><rect width="40" height="80" fill="#1fb97a"/></svg>'
).toString('base64');
/** Two screens of the test's bridge: one the worker decodes, one it hands on as it came. */
const benchScreens = [
	{ device: { id: 'rig-png', name: 'Rig PNG', platform: 'android', viewport: { width: 128, height: 128 }, devicePixelRatio: 1 }, image: { format: 'png', base64: icon } },
	{ device: { id: 'rig-svg', name: 'Rig SVG', platform: 'web', viewport: { width: 40, height: 80 }, devicePixelRatio: 1 }, image: { format: 'svg+xml', base64: svg } }
];

/**
 * A bridge of the test's own that records what each connection receives,
 * lists its two screens and answers every frame request.
 */
async function recordingBridge() {
	const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
	await new Promise((resolve) => server.once('listening', resolve));
	const connections: { messages: { type: string; token?: string }[]; closed: boolean }[] = [];
	server.on('connection', (socket) => {
		const connection = { messages: [] as { type: string; token?: string }[], closed: false };
		connections.push(connection);
		socket.on('message', (data) => {
			const message = JSON.parse(String(data));
			connection.messages.push(message);
			if (message.type === 'requestDevices') {
				socket.send(JSON.stringify({ type: 'devices', devices: benchScreens.map((screen) => screen.device) }));
			}
			const screen = benchScreens.find((s) => s.device.id === message.device);
			if (message.type === 'captureFrame' && screen) {
				socket.send(JSON.stringify({ type: 'frame', frame: { device: screen.device.id, image: screen.image } }));
			}
		});
		socket.on('close', () => (connection.closed = true));
		socket.send(JSON.stringify({ type: 'hello', sessionId: 'test-bridge-1', mode: 'manual' }));
	});
	const address = server.address();
	const url = `ws://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
	return { url, connections, close: () => server.close() };
}

/**
 * A bridge of the test's own that lists as many devices as the test asks
 * for, at once on every open connection, and sends no frames.
 */
async function crowdedBridge() {
	const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
	await new Promise((resolve) => server.once('listening', resolve));
	let count = 1;
	const devicesMessage = () =>
		JSON.stringify({
			type: 'devices',
			devices: Array.from({ length: count }, (_, i) => ({
				id: `crowd-${i + 1}`,
				name: `Crowd ${i + 1}`,
				platform: 'android',
				viewport: { width: 412, height: 915 },
				devicePixelRatio: 2
			}))
		});
	server.on('connection', (socket) => {
		socket.send(JSON.stringify({ type: 'hello', sessionId: 'crowd-1', mode: 'manual' }));
		socket.on('message', (data) => {
			if (JSON.parse(String(data)).type === 'requestDevices') socket.send(devicesMessage());
		});
	});
	const address = server.address();
	return {
		url: `ws://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`,
		list(devices: number) {
			count = devices;
			for (const socket of server.clients) socket.send(devicesMessage());
		},
		close: () => server.close()
	};
}

/**
 * A bridge of the test's own with two devices that answer every frame
 * request, until the test quiets one of them; `stop` ends every connection
 * and listens no more.
 */
async function healthBridge() {
	const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
	await new Promise((resolve) => server.once('listening', resolve));
	const devices = ['Steady', 'Quiet'].map((name) => ({
		id: name.toLowerCase(),
		name,
		platform: 'android',
		viewport: { width: 128, height: 128 },
		devicePixelRatio: 1
	}));
	const quiet = new Set<string>();
	server.on('connection', (socket) => {
		socket.send(JSON.stringify({ type: 'hello', sessionId: 'health-1', mode: 'manual' }));
		socket.on('message', (data) => {
			const message = JSON.parse(String(data));
			if (message.type === 'requestDevices') socket.send(JSON.stringify({ type: 'devices', devices }));
			if (message.type === 'captureFrame' && !quiet.has(message.device)) {
				socket.send(JSON.stringify({ type: 'frame', frame: { device: message.device, image: { format: 'png', base64: icon } } }));
			}
		});
	});
	const address = server.address();
	return {
		url: `ws://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`,
		quiet: (device: string) => quiet.add(device),
		stop() {
			for (const socket of server.clients) socket.terminate();
			server.close();
		}
	};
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
		   pictures: [...sessions.querySelectorAll('[role="img"], img')].filter((picture) =>
		     picture instanceof HTMLCanvasElement
		       ? picture.width > 0
		       : picture.src.startsWith('data:image/') || picture.src.startsWith('blob:')).length,
		   cards: [...document.querySelectorAll('button')].filter((b) => b.textContent.trim().startsWith('Approve')).length,
		 };`
	);

/** What the sessions column shows, in CSS pixels of the page. */
interface SessionsGeometry {
	viewport: number; // the page's width
	pageScrollsSideways: boolean;
	column: number; // the sessions column's width
	surface: { left: number; right: number; clientWidth: number; scrollWidth: number };
	tiles: { left: number; right: number; top: number; width: number }[];
	devices: number; // device tabs
}

const readSessions = (cockpit: Cockpit) =>
	cockpit.session.execute<SessionsGeometry>(
		`const column = document.querySelector('section[aria-label="Sessions"]');
		 const tiles = [...column.querySelectorAll('article')];
		 const surface = tiles[0].parentElement;
		 const box = surface.getBoundingClientRect();
		 const root = document.documentElement;
		 return {
		   viewport: window.innerWidth,
		   pageScrollsSideways: root.scrollWidth > root.clientWidth,
		   column: column.getBoundingClientRect().width,
		   surface: { left: box.left, right: box.right, clientWidth: surface.clientWidth, scrollWidth: surface.scrollWidth },
		   tiles: tiles.map((tile) => {
		     const r = tile.getBoundingClientRect();
		     return { left: r.left, right: r.right, top: r.top, width: r.width };
		   }),
		   devices: column.querySelectorAll('[role="tab"]').length,
		 };`
	);

/** Resizes the host window through WebDriver and waits until the page has the new width. */
async function resizeWindow(cockpit: Cockpit, width: number, height: number): Promise<void> {
	await cockpit.driver.request('POST', `/session/${cockpit.session.id}/window/rect`, { width, height });
	await waitFor(`the page to be ${width} wide`, async () =>
		(await cockpit.session.execute<number>('return window.innerWidth;')) === width ? true : undefined
	);
}

const chooseLayout = (cockpit: Cockpit, label: string) =>
	cockpit.session.execute(
		`[...document.querySelectorAll('[role="group"][aria-label="Layout"] button')]
		   .find((button) => button.textContent.trim() === arguments[0]).click();`,
		label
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
		// Drawn in software here, the deck's motion keeps a beat: every
		// animation samples its curve once a beat, and starts on the phase of
		// the beat that belongs to its band of the window, so that the dots
		// of different bands do not repaint in the same frame.
		const motion = await cockpit.session.execute<{ name: string; easing: string; start: number | null }[]>(
			`return document.getAnimations().map((a) => ({ name: a.animationName, easing: a.effect.getTiming().easing, start: a.startTime }));`
		);
		for (const animation of motion) expect(animation.easing, animation.name).toMatch(/^steps\(\d+\)$/);
		const pulses = motion.filter((a) => a.name === 'pulse' && a.start !== null);
		expect(pulses.length).toBeGreaterThanOrEqual(2);
		const phases = pulses.map((a) => ((a.start! % 200) * 6) / 200);
		// The engine keeps start times to a microsecond or so.
		for (const phase of phases) expect(Math.abs(phase - Math.round(phase))).toBeLessThan(1e-3);
		expect(new Set(phases.map(Math.round)).size).toBeGreaterThanOrEqual(2);
		// The entry document's splash went once the page drew itself.
		expect(await cockpit.session.execute<boolean>("return document.getElementById('boot-splash') === null;")).toBe(true);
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

	// The sessions column is what the two fixed columns leave: 460 px at the
	// default size, 120 px at the smallest.
	describe('the sessions deck at every window size', () => {
		afterAll(async () => {
			await resizeWindow(cockpit, 1240, 820);
			await chooseLayout(cockpit, 'Split');
		});

		const padding = 14;
		describe.each([
			[1240, 820],
			[1100, 720],
			[1000, 660],
			[900, 600]
		])('at %i × %i', (width, height) => {
			test.each(['Focus', 'Split', 'Grid'])('lays out %s within its column', async (layout) => {
				await resizeWindow(cockpit, width, height);
				await chooseLayout(cockpit, layout);
				const view = await waitFor(`the ${layout} tiles`, async () => {
					const found = await readSessions(cockpit);
					const wanted = layout === 'Focus' ? 1 : found.devices;
					return found.devices > 0 && found.tiles.length === wanted ? found : undefined;
				});
				if (width === 1240 && layout === 'Split') await cockpit.saveScreenshot('deck-split-default-size');
				const fits = view.surface.scrollWidth <= view.surface.clientWidth;
				const inside = view.tiles.every(
					(tile) => tile.left >= view.surface.left + padding - 0.5 && tile.right <= view.surface.right - padding + 0.5
				);
				expect(view.pageScrollsSideways).toBe(false);
				expect(view.column).toBe(width - 380 - 400);
				if (layout === 'Grid') {
					// Columns are at least 260 px wide; a narrower column scrolls sideways instead.
					const room = view.surface.clientWidth - 2 * padding;
					for (const tile of view.tiles) expect(tile.width).toBeGreaterThanOrEqual(Math.min(260, room) - 0.5);
					expect(fits).toBe(room >= 260);
					if (room >= 260) expect(inside).toBe(true);
					return;
				}
				// Focus and Split: one row of equal tiles that fits the column.
				expect({ fits, inside }).toEqual({ fits: true, inside: true });
				expect(new Set(view.tiles.map((tile) => Math.round(tile.top))).size).toBe(1);
				const widths = view.tiles.map((tile) => tile.width);
				expect(Math.max(...widths) - Math.min(...widths)).toBeLessThanOrEqual(1);
			});
		});
	});

	// Split shares the row among every listed device, with the gaps between
	// them; with many devices in the narrow column the row still fits.
	describe('the split row with many devices at every window size', () => {
		let crowd: Awaited<ReturnType<typeof crowdedBridge>>;
		beforeAll(async () => {
			crowd = await crowdedBridge();
			await cockpit.session.execute(`document.querySelector('button[aria-haspopup="dialog"]').click();`);
			expect(await clickButton(cockpit, '+ New project')).toBe(true);
			await typeInto(cockpit, 'Project name', 'Crowd');
			await typeInto(cockpit, 'Bridge address', crowd.url);
			expect(await clickButton(cockpit, 'Add')).toBe(true);
			await waitForText(cockpit, 'Crowd 1');
		});
		afterAll(async () => {
			await resizeWindow(cockpit, 1240, 820);
			await cockpit.session.execute(`document.querySelector('button[aria-haspopup="dialog"]').click();`);
			expect(await clickButton(cockpit, 'Local')).toBe(true);
			await waitForText(cockpit, 'Pixel 8');
			crowd.close();
		});

		const padding = 14;
		describe.each([8, 12, 16])('%i devices', (devices) => {
			test.each([
				[1240, 820],
				[1100, 720],
				[1000, 660],
				[900, 600]
			])('at %i × %i fit the column in one row of equal tiles', async (width, height) => {
				crowd.list(devices);
				await resizeWindow(cockpit, width, height);
				await chooseLayout(cockpit, 'Split');
				const view = await waitFor(`${devices} split tiles`, async () => {
					const found = await readSessions(cockpit);
					return found.devices === devices && found.tiles.length === devices ? found : undefined;
				});
				if (width === 900 && devices === 16) await cockpit.saveScreenshot('deck-split-16-smallest');
				expect(view.pageScrollsSideways).toBe(false);
				expect(view.column).toBe(width - 380 - 400);
				expect(view.surface.scrollWidth).toBeLessThanOrEqual(view.surface.clientWidth);
				for (const tile of view.tiles) {
					expect(tile.left).toBeGreaterThanOrEqual(view.surface.left + padding - 0.5);
					expect(tile.right).toBeLessThanOrEqual(view.surface.right - padding + 0.5);
				}
				expect(new Set(view.tiles.map((tile) => Math.round(tile.top))).size).toBe(1);
				const widths = view.tiles.map((tile) => tile.width);
				expect(Math.max(...widths) - Math.min(...widths)).toBeLessThanOrEqual(1);
				// Side by side in list order, none overlapping the next.
				for (let i = 1; i < view.tiles.length; i++) {
					expect(view.tiles[i].left).toBeGreaterThanOrEqual(view.tiles[i - 1].right - 0.5);
				}
			});
		});
	});

	test('each tile tells how alive its picture is: live, stale when its device goes quiet, offline when the link drops', async () => {
		const bridge = await healthBridge();
		interface Health {
			name: string;
			health: string;
			signal: string;
			colour: string;
			figures: string;
		}
		const readHealth = () =>
			cockpit.session.execute<Health[]>(
				`return [...document.querySelectorAll('[aria-label="Sessions"] article')].map((tile) => {
				   // The live dot and its label.
				   const signal = tile.querySelector('header i[aria-hidden]').parentElement;
				   return { name: tile.getAttribute('aria-label'), health: tile.dataset.health,
				            signal: signal.getAttribute('title'), colour: getComputedStyle(signal).color,
				            figures: tile.querySelector('footer span[title]').textContent };
				 });`
			);
		const byName = (tiles: Health[], name: string) => tiles.find((tile) => tile.name === name);
		try {
			await cockpit.session.execute(`document.querySelector('button[aria-haspopup="dialog"]').click();`);
			expect(await clickButton(cockpit, '+ New project')).toBe(true);
			await typeInto(cockpit, 'Project name', 'Health');
			await typeInto(cockpit, 'Bridge address', bridge.url);
			expect(await clickButton(cockpit, 'Add')).toBe(true);
			await chooseLayout(cockpit, 'Split');

			// Both answer: live, with a round trip measured once a request was answered.
			const live = await waitFor('both tiles live with a round trip', async () => {
				const tiles = await readHealth();
				return tiles.length === 2 && tiles.every((tile) => tile.health === 'live' && /\d+ ms$/.test(tile.figures))
					? tiles
					: undefined;
			});
			expect(live.map((tile) => tile.signal)).toEqual(['live', 'live']);
			for (const tile of live) expect(tile.figures).toMatch(/^\d+ s · [1-9]\d*\/min · \d+ ms$/);

			// One goes quiet: it reads stale with its age, in the warning colour; the other stays live.
			bridge.quiet('quiet');
			const stale = await waitFor('the quiet tile to go stale', async () => {
				const tiles = await readHealth();
				return byName(tiles, 'Quiet')?.health === 'stale' ? tiles : undefined;
			});
			expect(byName(stale, 'Quiet')?.signal).toMatch(/^stale · \d+ s$/);
			expect(Number(/(\d+) s$/.exec(byName(stale, 'Quiet')!.signal)![1])).toBeGreaterThanOrEqual(4);
			expect(byName(stale, 'Quiet')?.colour).toBe('rgb(224, 179, 65)');
			expect(byName(stale, 'Steady')?.health).toBe('live');
			await cockpit.saveScreenshot('deck-tile-stale');

			// The link goes: every tile reads offline.
			bridge.stop();
			const offline = await waitFor('every tile offline', async () => {
				const tiles = await readHealth();
				return tiles.every((tile) => tile.health === 'offline') ? tiles : undefined;
			});
			expect(offline.map((tile) => tile.signal)).toEqual(['offline', 'offline']);
		} finally {
			bridge.stop();
			await cockpit.session.execute(`document.querySelector('button[aria-haspopup="dialog"]').click();`);
			expect(await clickButton(cockpit, 'Local')).toBe(true);
			await waitForText(cockpit, 'Pixel 8');
		}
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

			// Only the new bridge's screens are on the deck: a PNG decoded off the
			// page's thread onto a canvas, an SVG shown as it came.
			const tiles = await waitFor('the new screens to show', async () => {
				const found = await cockpit.session.execute<{ name: string; tag: string; frame: string | null; src: string; width: number }[]>(
					`return [...document.querySelectorAll('[aria-label="Sessions"] article')].map((tile) => {
					   const picture = tile.querySelector('canvas, img');
					   return { name: tile.getAttribute('aria-label'), tag: picture ? picture.tagName : '',
					            frame: picture && picture.getAttribute('data-frame'),
					            src: picture && picture.tagName === 'IMG' ? picture.src.slice(0, 5) : '',
					            width: picture ? picture.width : 0 };
					 });`
				);
				return found.length === 2 && found.every((tile) => tile.tag !== '') ? found : undefined;
			});
			expect(tiles.map(({ name, tag, src }) => ({ name, tag, src }))).toEqual([
				{ name: 'Rig PNG', tag: 'CANVAS', src: '' },
				{ name: 'Rig SVG', tag: 'IMG', src: 'blob:' }
			]);
			expect(tiles[0].width).toBeGreaterThan(0);
			expect(tiles[0].width).toBeLessThanOrEqual(128);
			await cockpit.saveScreenshot('deck-switched-project');

			// Signing out tells the daemon to drop the relay, as the last word
			// before the bridge closes; no reconnect follows.
			await cockpit.session.execute(`document.querySelector('button[aria-label="Account"]').click();`);
			expect(await clickButton(cockpit, 'Sign out')).toBe(true);
			await waitFor('the bridge to close', () => (connection.closed ? true : undefined));
			expect(connection.messages.at(-1)).toEqual({ type: 'disableRelay' });
			await waitForText(cockpit, 'Sign in with');
			// Twice the bridge's 1.5 s reconnect delay, a while in which no new
			// connection may come.
			const count = bridge.connections.length;
			await sleep(3000);
			expect(bridge.connections.length).toBe(count);
		} finally {
			bridge.close();
		}
	});
});
