// The page's one client of the daemon bridge. It owns the socket and the two
// timers (reconnect, frame capture), keeps the deck state as observable fields
// and offers the operations through which the views act. In the page the
// socket lives in the deck worker, which also decodes the frames; the rules
// here are the same either way.
//
// Every socket gets a generation number when it is opened; its events count
// only while that number is still the current one. That is what keeps the
// close of a replaced socket, or the reconnect timer of an earlier one, from
// touching the deck.

import { untrack } from 'svelte';
import { DEFAULT_BRIDGE_URL, DEFAULT_CONTROL_MODE, DENY_REASON, isControlMode, type ControlMode, type Decision, type EncodedImage, type PageMessage } from './protocol';
import { applyMessage, parseMessage, type DeckChanges, type DeckState } from './deck-state';
import { deckTransport } from './worker-transport';
import { framePictures } from './pictures.svelte';
import { frameArrived, linkOpened, timesForDevices, type FrameTimes } from './frame-times';
import { directTransport, type BridgeConnection, type BridgeTransport } from './transport';

/** The bridge reconnects this long after any close, without limit. */
export const RECONNECT_DELAY_MS = 1500;
/** Every this often the deck asks for a frame of each listed device. */
export const CAPTURE_INTERVAL_MS = 1500;

/** Where a person's decision was made. */
export type DecisionOrigin = 'dock' | 'key' | 'notification';

/** A decision the person made, as the daemon will hear it, and where it was made. */
export interface PersonDecision extends Decision {
	origin: DecisionOrigin;
}

/** What happened on the bridge, for those who keep a record of it (the session journal). */
export type BridgeEvent =
	| { kind: 'message'; message: Record<string, unknown>; pending: DeckState['pending'] }
	| { kind: 'link'; state: 'connected' | 'dropped' }
	| { kind: 'mode'; mode: ControlMode }
	| { kind: 'chat'; text: string };

/** Holds a decision until it may reach the daemon; a failure lets it go all the same. */
export type DecisionGate = (decision: PersonDecision) => Promise<void>;

interface RelayCredentials {
	token: string;
	url: string;
}

/** A random UUID; `crypto.randomUUID` exists only in secure contexts. */
function randomId(): string {
	if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
	const bytes = crypto.getRandomValues(new Uint8Array(16));
	bytes[6] = (bytes[6] & 0x0f) | 0x40;
	bytes[8] = (bytes[8] & 0x3f) | 0x80;
	const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
	return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export class BridgeClient implements DeckState {
	// The deck's fields take their types from DeckState, which names them once.
	#devices = $state.raw<DeckState['devices']>([]);
	#frames = $state.raw<DeckState['frames']>(new Map());
	#pending = $state.raw<DeckState['pending']>([]);
	#log = $state.raw<DeckState['log']>([]);
	#mode = $state.raw<DeckState['mode']>(DEFAULT_CONTROL_MODE);
	#connected = $state.raw(false);
	#sessionId = $state.raw<DeckState['sessionId']>('');
	#flash = $state.raw<DeckState['flash']>(new Map());
	#actionCount = $state.raw<DeckState['actionCount']>(0);
	#chat = $state.raw<DeckState['chat']>([]);
	#agentBusy = $state.raw<DeckState['agentBusy']>(false);
	#relay = $state.raw<DeckState['relay']>({ connected: false });
	#frameTimes = $state.raw<ReadonlyMap<string, FrameTimes>>(new Map());

	#transport: () => BridgeTransport;
	#socket: BridgeConnection | null = null;
	#open = false;
	#url = DEFAULT_BRIDGE_URL;
	#generation = 0;
	#reconnectTimer: ReturnType<typeof setTimeout> | null = null;
	#captureTimer: ReturnType<typeof setInterval> | null = null;
	#relayCredentials: RelayCredentials | null = null;
	// The address of the daemon last told to enable the relay and not told to
	// drop it since. A "disableRelay" that finds no open socket (the person
	// signed out while the bridge was down) is owed to that address, and the
	// next socket there says it first.
	#relayLeftOn: string | null = null;
	#relayDropOwed: string | null = null;
	// When each listed device was first asked for a frame that has not come
	// yet; the next frame of that device ends the round trip.
	#askedAt = new Map<string, number>();
	#observers = new Set<(event: BridgeEvent) => void>();
	#gate: DecisionGate | null = null;
	// Decisions reach the daemon in the order they were made, each after its gate.
	#decisions: Promise<void> = Promise.resolve();
	#inbox: unknown[] = [];
	#inboxTimer: ReturnType<typeof setTimeout> | null = null;

	get devices() { return this.#devices; }
	get frames() { return this.#frames; }
	get pending() { return this.#pending; }
	get log() { return this.#log; }
	get mode() { return this.#mode; }
	get connected() { return this.#connected; }
	get sessionId() { return this.#sessionId; }
	get flash() { return this.#flash; }
	get actionCount() { return this.#actionCount; }
	get chat() { return this.#chat; }
	get agentBusy() { return this.#agentBusy; }
	get relay() { return this.#relay; }
	/** When the frames of each listed device arrived, and how long they took to come when asked for. */
	get frameTimes() { return this.#frameTimes; }
	/** The bridge address the client connects to. */
	get url() { return this.#url; }

	/** `transport` gives the way to the daemon when the first socket opens. */
	constructor(transport: () => BridgeTransport = () => directTransport) {
		this.#transport = transport;
	}

	/** Opens a socket to `url` (or the current address) and starts frame capture; keeps the deck. */
	connect(url?: string): void {
		this.#flushInbox();
		if (url !== undefined) this.#url = url;
		this.#cancelReconnect();
		// A socket still held is replaced, not left open beside the new one.
		this.#closeSocket();
		this.#connected = false;
		this.#openSocket();
		this.#captureTimer ??= setInterval(() => this.#captureFrames(), CAPTURE_INTERVAL_MS);
	}

	/** Switches to another bridge address with a cleared deck; chat, mode and relay stay. */
	reconnect(url: string): void {
		this.#flushInbox();
		this.#url = url;
		this.#cancelReconnect();
		this.#devices = [];
		this.#log = [];
		this.#pending = [];
		this.#frames = new Map();
		this.#flash = new Map();
		this.#sessionId = '';
		this.#actionCount = 0;
		this.#frameTimes = new Map();
		this.#connected = false;
		this.#closeSocket();
		this.#transport().forgetFrames();
		this.#openSocket();
	}

	/** Stops the client: no socket, no timers, no reconnect. The deck keeps its values. */
	dispose(): void {
		this.#flushInbox();
		this.#cancelReconnect();
		if (this.#captureTimer !== null) clearInterval(this.#captureTimer);
		this.#captureTimer = null;
		// Advancing the generation silences the events of the socket being closed.
		this.#generation += 1;
		this.#closeSocket();
		this.#connected = false;
	}

	/**
	 * The person signed out. The relay that the sign-in enabled would keep the
	 * machine drivable with their token, so the daemon is told to drop it (and
	 * the credentials are forgotten) before the client stops. The message goes
	 * out ahead of the socket's close on the same connection; with the bridge
	 * down it goes out first on the next connection to that daemon, which is
	 * the next sign-in's: a signed-out page opens no socket of its own.
	 */
	signOut(): void {
		this.disableRelay();
		this.dispose();
	}

	enableRelay(token: string, relayUrl: string): void {
		if (typeof token !== 'string' || token === '') return;
		this.#relayCredentials = { token, url: relayUrl };
		this.#sendEnableRelay(token, relayUrl);
	}

	disableRelay(): void {
		this.#relayCredentials = null;
		this.#relay = { connected: false };
		if (this.#send({ type: 'disableRelay' })) this.#relayLeftOn = null;
		else this.#relayDropOwed = this.#relayLeftOn ?? this.#relayDropOwed;
	}

	sendChat(text: string, paths: readonly string[] = []): void {
		const trimmed = text.trim();
		if (trimmed === '') return;
		this.#chat = [...untrack(() => this.#chat), { id: randomId(), role: 'user', text: trimmed, tools: [] }];
		this.#send({ type: 'chat', text: trimmed, paths: [...paths] });
		this.#tell({ kind: 'chat', text: trimmed });
	}

	/**
	 * The card goes at once; the daemon hears the decision once the gate (the
	 * session journal, which keeps it first) lets it go, on the socket it was
	 * made on.
	 */
	decide(id: string, approve: boolean, reason?: string, origin: DecisionOrigin = 'dock'): void {
		const pending = untrack(() => this.#pending);
		this.#pending = pending.filter((approval) => approval.id !== id);
		const decision: Decision = reason === undefined ? { id, approve } : { id, approve, reason };
		const gate = this.#gate;
		if (gate === null) {
			this.#send({ type: 'decide', decision });
			return;
		}
		const generation = this.#generation;
		this.#decisions = this.#decisions
			.then(() => gate({ ...decision, origin }))
			.catch(() => {})
			.then(() => {
				if (generation === this.#generation) this.#send({ type: 'decide', decision });
			});
	}

	decideOldest(approve: boolean, origin: DecisionOrigin = 'key'): void {
		const oldest = untrack(() => this.#pending)[0];
		if (oldest === undefined) return;
		this.decide(oldest.id, approve, approve ? undefined : DENY_REASON, origin);
	}

	setMode(mode: ControlMode): void {
		if (!isControlMode(mode)) return;
		this.#mode = mode;
		this.#send({ type: 'setMode', mode });
		this.#tell({ kind: 'mode', mode });
	}

	/** The newest frame of `device` as it came from the daemon, wherever its bytes are held; null without one. */
	async evidence(device: string): Promise<EncodedImage | null> {
		const image = untrack(() => this.#frames).get(device)?.image;
		if (image !== undefined && typeof image.base64 === 'string' && image.base64 !== '') return image;
		return this.#transport().heldImage(device);
	}

	/** Hears what happens on the bridge from now on; the function returned stops it. */
	observe(observer: (event: BridgeEvent) => void): () => void {
		this.#observers.add(observer);
		return () => this.#observers.delete(observer);
	}

	/** Decisions wait for `gate` before they reach the daemon; null lets them go at once. */
	holdDecisions(gate: DecisionGate | null): void {
		this.#gate = gate;
	}

	#tell(event: BridgeEvent): void {
		for (const observer of this.#observers) {
			try {
				observer(event);
			} catch {
				// A record keeper's failure is not the deck's.
			}
		}
	}

	#openSocket(): void {
		this.#flushInbox();
		this.#generation += 1;
		const generation = this.#generation;
		const current = () => generation === this.#generation;
		this.#open = false;
		try {
			this.#socket = this.#transport().open(this.#url, {
				open: () => {
					if (!current()) return;
					this.#open = true;
					this.#connected = true;
					this.#frameTimes = linkOpened(untrack(() => this.#frameTimes), Date.now());
					this.#tell({ kind: 'link', state: 'connected' });
					if (this.#relayDropOwed === this.#url) this.#payRelayDrop();
					this.#send({ type: 'requestDevices' });
					const credentials = this.#relayCredentials;
					if (credentials !== null) this.#sendEnableRelay(credentials.token, credentials.url);
				},
				receive: (batch) => {
					if (current()) this.#receive(batch);
				},
				close: () => {
					if (!current()) return;
					this.#socket = null;
					this.#open = false;
					this.#connected = false;
					// Requests on a closed socket are never answered.
					this.#askedAt.clear();
					this.#tell({ kind: 'link', state: 'dropped' });
					this.#scheduleReconnect(generation);
				}
			});
		} catch {
			// An address that cannot even be opened is treated like a failed
			// attempt: the deck stays unconnected and tries again later.
			this.#socket = null;
			this.#scheduleReconnect(generation);
		}
	}

	#scheduleReconnect(generation: number): void {
		this.#cancelReconnect();
		this.#reconnectTimer = setTimeout(() => {
			this.#reconnectTimer = null;
			if (generation === this.#generation) this.#openSocket();
		}, RECONNECT_DELAY_MS);
	}

	#cancelReconnect(): void {
		if (this.#reconnectTimer !== null) clearTimeout(this.#reconnectTimer);
		this.#reconnectTimer = null;
	}

	#closeSocket(): void {
		const socket = this.#socket;
		this.#socket = null;
		this.#open = false;
		this.#askedAt.clear();
		socket?.close();
	}

	#captureFrames(): void {
		if (!this.#connected) return;
		const now = Date.now();
		for (const device of untrack(() => this.#devices)) {
			if (this.#send({ type: 'captureFrame', device: device.id }) && !this.#askedAt.has(device.id)) {
				this.#askedAt.set(device.id, now);
			}
		}
	}

	// Incoming messages are applied in arrival order, a burst at a time, so
	// the views update once per burst rather than once per message.
	#receive(batch: readonly unknown[]): void {
		for (const data of batch) this.#inbox.push(data);
		if (this.#inboxTimer === null) this.#inboxTimer = setTimeout(() => this.#drainInbox(), 0);
	}

	#drainInbox(): void {
		this.#inboxTimer = null;
		const batch = this.#inbox;
		this.#inbox = [];
		for (const data of batch) this.#handleMessage(data);
	}

	// Whatever arrived before the socket is replaced or stopped is applied
	// first, as if it had been applied on arrival.
	#flushInbox(): void {
		if (this.#inboxTimer !== null) clearTimeout(this.#inboxTimer);
		this.#drainInbox();
	}

	// The direct socket hands over texts; the deck worker parsed them already.
	#handleMessage(data: unknown): void {
		const message = typeof data === 'string' ? parseMessage(data) : data;
		if (message === undefined) return;
		const now = Date.now();
		// What was pending before the message, so that a record keeper can tell a
		// daemon's resolution of a waiting approval from one already decided.
		const pending = untrack(() => this.#pending);
		const changes = untrack(() => applyMessage(this, message, now));
		this.#apply(changes, now);
		if (this.#observers.size > 0 && typeof message === 'object' && message !== null) {
			this.#tell({ kind: 'message', message: message as Record<string, unknown>, pending });
		}
		if (changes.frames !== undefined) this.#noteFrame((message as { frame: { device: string } }).frame.device, now);
	}

	#apply(changes: DeckChanges, now: number): void {
		if (changes.devices !== undefined) {
			this.#devices = changes.devices;
			const listed = changes.devices.map((device) => device.id);
			// The frame map keeps a departed device's frame; its picture goes.
			this.#transport().keepFrames(listed);
			this.#frameTimes = timesForDevices(untrack(() => this.#frameTimes), listed, now);
			for (const device of this.#askedAt.keys()) if (!listed.includes(device)) this.#askedAt.delete(device);
		}
		if (changes.frames !== undefined) this.#frames = changes.frames;
		if (changes.pending !== undefined) this.#pending = changes.pending;
		if (changes.log !== undefined) this.#log = changes.log;
		if (changes.mode !== undefined) this.#mode = changes.mode;
		if (changes.sessionId !== undefined) this.#sessionId = changes.sessionId;
		if (changes.flash !== undefined) this.#flash = changes.flash;
		if (changes.actionCount !== undefined) this.#actionCount = changes.actionCount;
		if (changes.chat !== undefined) this.#chat = changes.chat;
		if (changes.agentBusy !== undefined) this.#agentBusy = changes.agentBusy;
		if (changes.relay !== undefined) this.#relay = changes.relay;
	}

	// Only listed devices are watched; a frame of another one changes no times.
	#noteFrame(device: string, now: number): void {
		const times = untrack(() => this.#frameTimes);
		const held = times.get(device);
		if (held === undefined) return;
		this.#frameTimes = new Map(times).set(device, frameArrived(held, now, this.#askedAt.get(device)));
		this.#askedAt.delete(device);
	}

	#payRelayDrop(): void {
		if (!this.#send({ type: 'disableRelay' })) return;
		this.#relayDropOwed = null;
		if (this.#relayLeftOn === this.#url) this.#relayLeftOn = null;
	}

	#sendEnableRelay(token: string, relayUrl: string): void {
		if (this.#send({ type: 'enableRelay', token, relayUrl })) this.#relayLeftOn = this.#url;
	}

	/** Whether the message went out on an open socket. */
	#send(message: PageMessage): boolean {
		if (this.#socket === null || !this.#open) return false;
		this.#socket.send(JSON.stringify(message));
		return true;
	}
}

// The deck worker starts with the first socket, not when the page loads.
let transport: BridgeTransport | undefined;
export const bridge = new BridgeClient(() => (transport ??= deckTransport(framePictures)));
