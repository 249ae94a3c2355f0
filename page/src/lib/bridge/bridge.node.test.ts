import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { WebSocket as WsWebSocket, WebSocketServer, type WebSocket as ServerSocket } from 'ws';
import { BridgeClient, RECONNECT_DELAY_MS, type BridgeEvent, type PersonDecision } from './bridge.svelte';
import type { ActionLogEntry, Approval, Device } from './protocol';

// A real daemon stand-in: a ws server on a free loopback port that records
// every message each connection receives.

interface Peer {
	socket: ServerSocket;
	/** performance.now() when the server accepted the socket. */
	openedAt: number;
	received: Record<string, unknown>[];
	closed: boolean;
	send(message: unknown): void;
}

interface Daemon {
	url: string;
	port: number;
	peers: Peer[];
	latest(): Peer;
	stop(): Promise<void>;
}

const daemons: Daemon[] = [];

async function startDaemon(port = 0): Promise<Daemon> {
	const server = new WebSocketServer({ host: '127.0.0.1', port });
	await new Promise<void>((resolve, reject) => {
		server.once('listening', resolve);
		server.once('error', reject);
	});
	const peers: Peer[] = [];
	server.on('connection', (socket) => {
		const peer: Peer = {
			socket,
			openedAt: performance.now(),
			received: [],
			closed: false,
			send: (message) => socket.send(typeof message === 'string' ? message : JSON.stringify(message))
		};
		socket.on('message', (data) => peer.received.push(JSON.parse(String(data))));
		socket.on('close', () => (peer.closed = true));
		peers.push(peer);
	});
	const address = server.address();
	const actualPort = typeof address === 'object' && address !== null ? address.port : 0;
	const daemon: Daemon = {
		url: `ws://127.0.0.1:${actualPort}`,
		port: actualPort,
		peers,
		latest: () => peers[peers.length - 1],
		stop: () =>
			new Promise<void>((resolve) => {
				for (const peer of peers) peer.socket.terminate();
				server.close(() => resolve());
			})
	};
	daemons.push(daemon);
	return daemon;
}

/** Polls until `condition` holds; the time limit only ends a test that hangs. */
async function waitFor(what: string, condition: () => boolean, timeoutMs = 10_000): Promise<void> {
	const deadline = Date.now() + timeoutMs;
	while (!condition()) {
		if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
		await new Promise((resolve) => setTimeout(resolve, 10));
	}
}

/** A daemon of the test's own, the client connected to it, and the daemon's side of that connection. */
async function connectedPeer(): Promise<{ daemon: Daemon; peer: Peer }> {
	const daemon = await startDaemon();
	client.connect(daemon.url);
	await waitFor('the socket', () => client.connected);
	return { daemon, peer: daemon.latest() };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function types(peer: Peer): unknown[] {
	return peer.received.map((message) => message.type);
}

function device(id: string): Device {
	return { id, name: id, platform: 'ios', viewport: { width: 390, height: 844 }, devicePixelRatio: 3 };
}

function approval(id: string): Approval {
	return { id, summary: `tap ${id}`, action: { type: 'tap', device: 'd1' } };
}

function logged(id: string): ActionLogEntry {
	return {
		id,
		at: '2025-01-01T10:00:00Z',
		action: { type: 'tap', device: 'd1' },
		result: { ok: true, kind: 'ack' },
		gated: false,
		summary: id,
		durationMs: 5
	};
}

/** Fills a connected client's deck through the wire and waits until it shows. */
async function fillDeck(client: BridgeClient, peer: Peer): Promise<void> {
	peer.send({ type: 'hello', sessionId: 'sess-1', mode: 'manual' });
	peer.send({ type: 'devices', devices: [device('d1'), device('d2')] });
	peer.send({ type: 'frame', frame: { device: 'd1', image: { format: 'png', base64: 'iVBO' } } });
	peer.send({ type: 'approvalRequested', approval: approval('a1') });
	peer.send({ type: 'actionLogged', entry: logged('e1') });
	peer.send({ type: 'chatStart', id: 'c1' });
	peer.send({ type: 'chatDelta', id: 'c1', text: 'Working' });
	peer.send({ type: 'relayStatus', connected: true });
	await waitFor('the deck to fill', () => client.relay.connected);
}

/** From now until the test ends, the address of every socket the client tries to open, in order. */
function countAttempts(): string[] {
	const attempts: string[] = [];
	class CountingWebSocket extends WsWebSocket {
		constructor(address: string) {
			attempts.push(address);
			super(address);
		}
	}
	globalThis.WebSocket = CountingWebSocket as unknown as typeof WebSocket;
	return attempts;
}

let client: BridgeClient;
const originalWebSocket = globalThis.WebSocket;

beforeAll(() => {
	globalThis.WebSocket = WsWebSocket as unknown as typeof WebSocket;
});

afterAll(() => {
	globalThis.WebSocket = originalWebSocket;
});

beforeEach(() => {
	client = new BridgeClient();
});

afterEach(async () => {
	client.dispose();
	globalThis.WebSocket = WsWebSocket as unknown as typeof WebSocket;
	await Promise.all(daemons.splice(0).map((daemon) => daemon.stop()));
});

describe('BridgeClient connection', () => {
	it('greets each new socket with requestDevices then enableRelay, and reconnects 1500 ms after a drop keeping the deck', async () => {
		const daemon = await startDaemon();
		client.enableRelay('tok-1', 'wss://relay.test/relay');
		client.connect(daemon.url);
		await waitFor('the first socket to open', () => client.connected);
		await waitFor('the greeting', () => daemon.latest().received.length === 2);
		expect(daemon.latest().received).toEqual([
			{ type: 'requestDevices' },
			{ type: 'enableRelay', token: 'tok-1', relayUrl: 'wss://relay.test/relay' }
		]);
		await fillDeck(client, daemon.latest());
		const deck = { devices: client.devices, frames: client.frames, log: client.log, pending: client.pending, chat: client.chat };

		// An unplanned drop: only `connected` changes, then a new socket, never
		// before the delay (the client can only see the close after this
		// moment; a few milliseconds are the timer clock's rounding).
		const droppedAt = performance.now();
		daemon.latest().socket.terminate();
		await waitFor('the drop to show', () => !client.connected);
		await waitFor('the second socket', () => daemon.peers.length === 2);
		expect(daemon.latest().openedAt - droppedAt).toBeGreaterThanOrEqual(RECONNECT_DELAY_MS - 5);
		expect({ devices: client.devices, frames: client.frames, log: client.log, pending: client.pending, chat: client.chat }).toEqual(deck);
		expect(client.sessionId).toBe('sess-1');
		expect(client.agentBusy).toBe(true);

		await waitFor('the second greeting', () => daemon.latest().received.length === 2);
		expect(types(daemon.latest())).toEqual(['requestDevices', 'enableRelay']);
		expect(client.connected).toBe(true);
	}, 30_000);

	it('keeps retrying every 1500 ms while nothing listens, without limit', async () => {
		const placeholder = await startDaemon();
		const port = placeholder.port;
		await placeholder.stop();
		daemons.length = 0;

		const attempts = countAttempts();
		client.connect(`ws://127.0.0.1:${port}`);
		// A third attempt is made only once the second has failed too.
		await waitFor('the third attempt', () => attempts.length === 3);
		expect(client.connected).toBe(false);

		const daemon = await startDaemon(port);
		await waitFor('a later attempt to succeed', () => client.connected);
		expect(daemon.peers).toHaveLength(1);
	}, 30_000);

	it('treats an address that cannot be opened as a failed attempt and recovers on reconnect', async () => {
		const attempts = countAttempts();
		expect(() => client.connect('not a url')).not.toThrow();
		expect(client.connected).toBe(false);
		expect(attempts).toEqual(['not a url']);
		await waitFor('the retry', () => attempts.length === 2);
		expect(attempts).toEqual(['not a url', 'not a url']);
		expect(client.connected).toBe(false);

		const daemon = await startDaemon();
		client.reconnect(daemon.url);
		await waitFor('the good address to connect', () => client.connected);
		// Longer than the delay, to see that the retry pending for the bad
		// address was cancelled by the switch: no third attempt comes.
		await sleep(RECONNECT_DELAY_MS + 200);
		expect(attempts).toEqual(['not a url', 'not a url', daemon.url]);
		expect(daemon.peers).toHaveLength(1);
	}, 30_000);

	it('reconnect clears the deck of the old address but keeps chat, busy, mode and relay; the old socket is silenced', async () => {
		const first = await startDaemon();
		const second = await startDaemon();
		client.connect(first.url);
		await waitFor('the first socket', () => client.connected);
		await fillDeck(client, first.latest());
		client.setMode('auto-pilot');
		expect(client.actionCount).toBe(1);
		expect(client.flash.size).toBe(1);
		const kept = { chat: client.chat, agentBusy: client.agentBusy, mode: client.mode, relay: client.relay };

		client.reconnect(second.url);
		expect({
			devices: client.devices,
			log: client.log,
			pending: client.pending,
			frames: client.frames.size,
			flash: client.flash.size,
			sessionId: client.sessionId,
			actionCount: client.actionCount,
			connected: client.connected
		}).toEqual({ devices: [], log: [], pending: [], frames: 0, flash: 0, sessionId: '', actionCount: 0, connected: false });
		expect({ chat: client.chat, agentBusy: client.agentBusy, mode: client.mode, relay: client.relay }).toEqual(kept);

		await waitFor('the old socket to close', () => first.latest().closed);
		await waitFor('the new socket', () => client.connected);
		// Neither the replaced socket's close nor anything after it brings a new attempt.
		await sleep(RECONNECT_DELAY_MS + 300);
		expect(client.connected).toBe(true);
		expect(first.peers).toHaveLength(1);
		expect(second.peers).toHaveLength(1);
	}, 30_000);

	it('a reconnect timer of a dropped socket does nothing once reconnect opened a newer one', async () => {
		const first = await startDaemon();
		const second = await startDaemon();
		client.connect(first.url);
		await waitFor('the first socket', () => client.connected);
		first.latest().socket.terminate();
		await waitFor('the drop', () => !client.connected);

		client.reconnect(second.url);
		await waitFor('the new socket', () => client.connected);
		await sleep(RECONNECT_DELAY_MS + 300);
		expect(first.peers).toHaveLength(1);
		expect(second.peers).toHaveLength(1);
		expect(client.connected).toBe(true);
	}, 30_000);

	it('after dispose opens nothing by itself; a later connect opens a socket and captures again', async () => {
		const daemon = await startDaemon();
		client.connect(daemon.url);
		await waitFor('the socket', () => client.connected);
		daemon.latest().send({ type: 'devices', devices: [device('d1')] });
		await waitFor('the devices', () => client.devices.length === 1);
		client.dispose();
		expect(client.connected).toBe(false);
		await waitFor('the socket to close', () => daemon.latest().closed);
		await sleep(RECONNECT_DELAY_MS + 400);
		expect(daemon.peers).toHaveLength(1);
		expect(client.devices).toEqual([device('d1')]);

		client.connect();
		await waitFor('a new socket', () => client.connected);
		await waitFor('a capture on it', () => types(daemon.latest()).includes('captureFrame'));
		expect(daemon.peers).toHaveLength(2);
		expect(daemon.latest().received.slice(0, 2)).toEqual([{ type: 'requestDevices' }, { type: 'captureFrame', device: 'd1' }]);
	}, 30_000);
});

describe('BridgeClient sign-out', () => {
	it('tells the daemon to drop the relay before the socket closes, and forgets the credentials', async () => {
		const daemon = await startDaemon();
		client.enableRelay('tok-1', 'wss://relay.test/relay');
		client.connect(daemon.url);
		await waitFor('the socket', () => client.connected);
		await waitFor('the greeting', () => daemon.latest().received.length === 2);
		daemon.latest().send({ type: 'relayStatus', connected: true });
		await waitFor('the relay to report', () => client.relay.connected);
		const peer = daemon.latest();
		let receivedAtClose: unknown[] = [];
		peer.socket.on('close', () => (receivedAtClose = types(peer)));

		client.signOut();
		expect(client.connected).toBe(false);
		expect(client.relay).toEqual({ connected: false });
		await waitFor('the socket to close', () => peer.closed);
		expect(receivedAtClose).toEqual(['requestDevices', 'enableRelay', 'disableRelay']);

		// The next sign-in connects afresh, and no socket greets with the old token.
		client.connect();
		await waitFor('a new socket', () => client.connected);
		client.setMode('manual');
		await waitFor('the mode to arrive', () => types(daemon.latest()).includes('setMode'));
		expect(daemon.peers).toHaveLength(2);
		expect(types(daemon.latest())).toEqual(['requestDevices', 'setMode']);
	}, 30_000);

	// [case, where the next sign-in connects, what that socket receives first]
	const downAtSignOut: [string, 'same daemon' | 'another daemon', string[]][] = [
		['the daemon that had it hears "disableRelay" first on the next connection', 'same daemon', ['disableRelay', 'requestDevices', 'setMode']],
		['another daemon hears nothing of it', 'another daemon', ['requestDevices', 'setMode']]
	];

	it.each(downAtSignOut)('with the bridge down at sign-out, %s', async (_case, next, expected) => {
		const first = await startDaemon();
		client.enableRelay('tok-3', 'wss://relay.test/relay');
		client.connect(first.url);
		await waitFor('the greeting', () => first.latest()?.received.length === 2);
		await first.stop();
		await waitFor('the drop', () => !client.connected);

		client.signOut();
		const daemon = next === 'same daemon' ? await startDaemon(first.port) : await startDaemon();
		client.connect(daemon.url);
		await waitFor('a socket', () => client.connected);
		client.setMode('manual');
		await waitFor('the mode to arrive', () => types(daemon.latest()).includes('setMode'));
		expect(types(daemon.latest())).toEqual(expected);

		// Said once: the connection after that starts with the greeting.
		client.reconnect(daemon.url);
		await waitFor('another socket', () => daemon.peers.length === 2 && client.connected);
		client.setMode('auto-pilot');
		await waitFor('the mode to arrive again', () => types(daemon.latest()).includes('setMode'));
		expect(types(daemon.latest())).toEqual(['requestDevices', 'setMode']);
	}, 30_000);

	it('while no socket is open still forgets the credentials, so no later socket enables the relay', async () => {
		const daemon = await startDaemon();
		client.enableRelay('tok-2', 'wss://relay.test/relay');
		client.signOut();
		client.connect(daemon.url);
		await waitFor('a socket', () => client.connected);
		client.setMode('auto-pilot');
		await waitFor('the mode to arrive', () => types(daemon.latest()).includes('setMode'));
		expect(types(daemon.latest())).toEqual(['requestDevices', 'setMode']);
	}, 30_000);
});

describe('BridgeClient frame capture', () => {
	it('asks for one frame per listed device each tick, only while connected', async () => {
		const { daemon, peer } = await connectedPeer();

		// An empty list asks for nothing.
		await sleep(RECONNECT_DELAY_MS + 200);
		expect(types(peer)).toEqual(['requestDevices']);

		peer.send({ type: 'devices', devices: [device('d2'), device('d1')] });
		peer.send({ type: 'frame', frame: { device: 'ghost', image: { format: 'png', base64: 'AA' } } });
		await waitFor('the unlisted frame', () => client.frames.has('ghost'));
		await waitFor('both captures of the tick', () => types(peer).filter((type) => type === 'captureFrame').length === 2);
		expect(peer.received.slice(1)).toEqual([
			{ type: 'captureFrame', device: 'd2' },
			{ type: 'captureFrame', device: 'd1' }
		]);

		// While the daemon is away the ticks send nothing; the new socket starts clean.
		const port = daemon.port;
		await daemon.stop();
		daemons.length = 0;
		await waitFor('the drop', () => !client.connected);
		await sleep(RECONNECT_DELAY_MS + 100);
		const back = await startDaemon(port);
		await waitFor('the new socket', () => client.connected);
		await waitFor('the greeting', () => back.latest().received.length > 0);
		expect(back.latest().received[0]).toEqual({ type: 'requestDevices' });
	}, 30_000);

	it('times the frames of listed devices: a requested frame ends one round trip, a frame nobody asked for none', async () => {
		const { daemon, peer } = await connectedPeer();
		const frame = (id: string) => ({ type: 'frame', frame: { device: id, image: { format: 'png', base64: 'AA' } } });

		const listedAt = Date.now();
		peer.send({ type: 'devices', devices: [device('d1')] });
		await waitFor('the device', () => client.frameTimes.has('d1'));
		expect(client.frameTimes.get('d1')).toMatchObject({ arrivals: [], roundTrips: [] });
		expect(client.frameTimes.get('d1')!.since).toBeGreaterThanOrEqual(listedAt);

		// The daemon answers the first request 200 ms after it came.
		await waitFor('a request', () => types(peer).includes('captureFrame'));
		await sleep(200);
		peer.send(frame('d1'));
		await waitFor('the answer', () => client.frameTimes.get('d1')!.arrivals.length === 1);
		const [roundTrip] = client.frameTimes.get('d1')!.roundTrips;
		expect(roundTrip).toBeGreaterThanOrEqual(200);

		// A second frame before the next request is not an answer; an unlisted device is not timed.
		peer.send(frame('d1'));
		peer.send(frame('ghost'));
		await waitFor('both frames', () => client.frames.has('ghost') && client.frameTimes.get('d1')!.arrivals.length === 2);
		expect(client.frameTimes.get('d1')!.roundTrips).toEqual([roundTrip]);
		expect(client.frameTimes.has('ghost')).toBe(false);

		// A device that leaves the list leaves the times; another address starts with none.
		peer.send({ type: 'devices', devices: [device('d2')] });
		await waitFor('the new list', () => client.frameTimes.has('d2'));
		expect([...client.frameTimes.keys()]).toEqual(['d2']);
		const other = await startDaemon();
		client.reconnect(other.url);
		expect(client.frameTimes.size).toBe(0);
	}, 30_000);
});

describe('BridgeClient operations', () => {
	it('sends what the person does, in the protocol shape', async () => {
		const { peer } = await connectedPeer();
		peer.send({ type: 'approvalRequested', approval: approval('a1') });
		peer.send({ type: 'approvalRequested', approval: approval('a2') });
		peer.send({ type: 'approvalRequested', approval: approval('a3') });
		await waitFor('three approvals', () => client.pending.length === 3);

		client.decideOldest(true);
		client.decideOldest(false);
		client.decide('a3', false, 'looks wrong');
		client.decideOldest(true);
		client.sendChat('   \n\t ');
		client.sendChat('  open settings  ');
		client.sendChat('read these', ['/home/me/app', '/home/me/notes.md']);
		client.setMode('manual');
		client.enableRelay('', 'wss://relay.test/relay');
		client.disableRelay();

		const expected = [
			{ type: 'requestDevices' },
			{ type: 'decide', decision: { id: 'a1', approve: true } },
			{ type: 'decide', decision: { id: 'a2', approve: false, reason: 'denied in cockpit' } },
			{ type: 'decide', decision: { id: 'a3', approve: false, reason: 'looks wrong' } },
			{ type: 'chat', text: 'open settings', paths: [] },
			{ type: 'chat', text: 'read these', paths: ['/home/me/app', '/home/me/notes.md'] },
			{ type: 'setMode', mode: 'manual' },
			{ type: 'disableRelay' }
		];
		await waitFor('the messages', () => peer.received.length >= expected.length);
		await sleep(50);
		expect(peer.received).toEqual(expected);
		expect(client.pending).toEqual([]);
		expect(client.mode).toBe('manual');
		expect(client.chat.map(({ role, text, tools }) => ({ role, text, tools }))).toEqual([
			{ role: 'user', text: 'open settings', tools: [] },
			{ role: 'user', text: 'read these', tools: [] }
		]);
		expect(client.chat[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
		expect(client.chat[0].id).not.toBe(client.chat[1].id);
	});

	it('drops sends while not open but keeps their local effects, and queues nothing', async () => {
		const daemon = await startDaemon();
		client.connect(daemon.url);
		await waitFor('the socket', () => client.connected);
		daemon.latest().send({ type: 'approvalRequested', approval: approval('a1') });
		daemon.latest().send({ type: 'approvalRequested', approval: approval('a2') });
		await waitFor('two approvals', () => client.pending.length === 2);
		const port = daemon.port;
		await daemon.stop();
		daemons.length = 0;
		await waitFor('the drop', () => !client.connected);

		client.decideOldest(false);
		client.sendChat('anyone there?');
		client.setMode('auto-pilot');
		client.enableRelay('tok-2', 'wss://relay.test/relay');
		expect(client.pending).toEqual([approval('a2')]);
		expect(client.chat.map((message) => message.text)).toEqual(['anyone there?']);
		expect(client.mode).toBe('auto-pilot');

		const back = await startDaemon(port);
		await waitFor('the new socket', () => client.connected);
		await waitFor('the greeting', () => back.latest().received.length === 2);
		await sleep(100);
		expect(back.latest().received).toEqual([
			{ type: 'requestDevices' },
			{ type: 'enableRelay', token: 'tok-2', relayUrl: 'wss://relay.test/relay' }
		]);
	}, 30_000);

	it('holds relay credentials only from a non-empty token until disableRelay, which also drops the error', async () => {
		const daemon = await startDaemon();
		client.enableRelay('', 'wss://relay.test/relay');
		client.connect(daemon.url);
		await waitFor('the socket', () => client.connected);
		daemon.latest().send({ type: 'relayStatus', connected: false, error: 'token rejected' });
		await waitFor('the relay error', () => client.relay.error === 'token rejected');

		client.enableRelay('tok-3', 'wss://relay.test/relay');
		client.disableRelay();
		expect(client.relay).toEqual({ connected: false });
		await waitFor('the relay commands', () => daemon.latest().received.length === 3);

		daemon.latest().socket.terminate();
		await waitFor('the second socket', () => daemon.peers.length === 2 && client.connected);
		await sleep(100);
		expect(types(daemon.peers[0])).toEqual(['requestDevices', 'enableRelay', 'disableRelay']);
		expect(types(daemon.peers[1])).toEqual(['requestDevices']);
	}, 30_000);
});

describe('BridgeClient record keeping', () => {
	it('tells what happens: the link, each message with what was pending before it, the person\'s chat and mode', async () => {
		const daemon = await startDaemon();
		const events: BridgeEvent[] = [];
		client.observe((event) => events.push(event));
		client.connect(daemon.url);
		await waitFor('the socket', () => client.connected);
		const peer = daemon.latest();
		peer.send({ type: 'approvalRequested', approval: approval('a1') });
		peer.send({ type: 'approvalResolved', id: 'a1' });
		await waitFor('both', () => events.filter((e) => e.kind === 'message').length === 2);
		client.sendChat(' hello ');
		client.setMode('auto-pilot');
		const stop = client.observe(() => {
			throw new Error('a record keeper that fails');
		});
		await daemon.stop();
		daemons.length = 0;
		await waitFor('the drop', () => !client.connected);
		stop();
		const seen = events.map((e) =>
			e.kind === 'message' ? `${e.message.type} after ${e.pending.map((a) => a.id).join(',') || 'none'}` : e.kind === 'link' ? e.state : `${e.kind} ${'text' in e ? e.text : e.mode}`
		);
		expect(seen).toEqual(['connected', 'approvalRequested after none', 'approvalResolved after a1', 'chat hello', 'mode auto-pilot', 'dropped']);
	});

	it('holds each decision until its gate lets it go, in order, with where it was made; a failed gate lets it go too', async () => {
		const { daemon, peer } = await connectedPeer();
		peer.send({ type: 'approvalRequested', approval: approval('a1') });
		peer.send({ type: 'approvalRequested', approval: approval('a2') });
		await waitFor('both pending', () => client.pending.length === 2);
		const held: { decision: PersonDecision; release: (ok: boolean) => void }[] = [];
		client.holdDecisions((decision) => new Promise<void>((resolve, reject) => held.push({ decision, release: (ok) => (ok ? resolve() : reject(new Error('disk full'))) })));

		client.decideOldest(true);
		client.decide('a2', false, 'denied in cockpit', 'notification');
		// The cards go at once; the daemon hears nothing yet.
		expect(client.pending).toEqual([]);
		await waitFor('the first gate', () => held.length === 1);
		await sleep(100); // a while in which nothing may reach the daemon
		expect(types(peer)).not.toContain('decide');
		expect(held[0].decision).toEqual({ id: 'a1', approve: true, origin: 'key' });
		held[0].release(true);
		await waitFor('the second gate', () => held.length === 2);
		expect(held[1].decision).toEqual({ id: 'a2', approve: false, reason: 'denied in cockpit', origin: 'notification' });
		held[1].release(false);
		await waitFor('both decisions', () => peer.received.filter((m) => m.type === 'decide').length === 2);
		expect(peer.received.filter((m) => m.type === 'decide')).toEqual([
			{ type: 'decide', decision: { id: 'a1', approve: true } },
			{ type: 'decide', decision: { id: 'a2', approve: false, reason: 'denied in cockpit' } }
		]);

		// A decision still held when the deck moves to another daemon never reaches either.
		peer.send({ type: 'approvalRequested', approval: approval('a3') });
		await waitFor('a3', () => client.pending.length === 1);
		client.decide('a3', true);
		await waitFor('its gate', () => held.length === 3);
		const other = await startDaemon();
		client.reconnect(other.url);
		await waitFor('the other socket', () => client.connected);
		held[2].release(true);
		await sleep(100); // a while in which the held decision may not go out
		expect(peer.received.filter((m) => m.type === 'decide')).toHaveLength(2);
		expect(other.latest().received.filter((m) => m.type === 'decide')).toEqual([]);
	});
});

describe('BridgeClient incoming messages', () => {
	it('ignores what it cannot use and keeps the socket open', async () => {
		const { daemon, peer } = await connectedPeer();
		await fillDeck(client, peer);
		const snapshot = () => ({
			devices: client.devices,
			frames: client.frames,
			pending: client.pending,
			log: client.log,
			mode: client.mode,
			sessionId: client.sessionId,
			flash: client.flash,
			actionCount: client.actionCount,
			chat: client.chat,
			agentBusy: client.agentBusy,
			relay: client.relay
		});
		const before = snapshot();

		for (const junk of [
			'{"type":"hello",',
			'not json at all',
			'[1,2,3]',
			'"hello"',
			{ type: 'futureThing', devices: [] },
			{ type: 'hello', sessionId: 'sess-2', mode: 'warp' },
			{ type: 'devices', devices: 'd1,d2' },
			{ type: 'frame', frame: { image: { format: 'png', base64: 'AA' } } },
			{ type: 'frame' },
			{ type: 'actionLogged', entry: { id: 'e2', gated: true, result: { ok: true, kind: 'ack' } } },
			{ type: 'actionLogged', entry: null },
			{ type: 'approvalRequested', approval: { id: 'a2' } },
			{ type: 'chatDelta', id: 'nobody', text: 'lost' },
			{ type: 'chatToolUse', id: 'nobody', tool: 'tap' },
			{ type: 'relayStatus', connected: 'yes' }
		]) {
			peer.send(junk);
		}
		peer.socket.send(Buffer.from([1, 2, 3]), { binary: true });
		peer.send({ type: 'modeChanged', mode: 'co-pilot' });
		await waitFor('the marker message', () => client.mode === 'co-pilot');

		expect(snapshot()).toEqual({ ...before, mode: 'co-pilot' });
		expect(client.connected).toBe(true);
		expect(peer.closed).toBe(false);
		expect(daemon.peers).toHaveLength(1);
	});

	it('takes a 20 MB frame in one piece', async () => {
		const daemon = await startDaemon();
		client.connect(daemon.url);
		await waitFor('the socket', () => client.connected);
		const base64 = 'QUJD'.repeat(5 * 1024 * 1024);
		daemon.latest().send({ type: 'frame', frame: { device: 'd1', image: { format: 'jpeg', base64 } } });
		await waitFor('the frame', () => client.frames.has('d1'));
		expect(client.frames.get('d1')!.image.base64.length).toBe(base64.length);
		expect(client.connected).toBe(true);
	}, 30_000);
});
