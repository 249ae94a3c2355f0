// Random and mutated bridge messages against the deck: first against the
// pure rule that applies one message, then against the bridge client, whose
// sockets are driven out of order (late events of replaced sockets, closes,
// reconnects) while a model that applies only the current socket's messages
// says what the deck must show.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeClient, RECONNECT_DELAY_MS } from './bridge.svelte';
import { applyMessage, LOG_LIMIT, parseMessage, type DeckChanges, type DeckState } from './deck-state';
import { countsAsDriven, type ActionLogEntry, type ChatMessage } from './protocol';
import type { BridgeTransport, TransportHandlers } from './transport';

// ------------------------------------------------------------ messages

// Few ids, so that records collide; enough log ids to pass the log's limit.
const id = fc.constantFrom('a', 'b', 'c', 'd', '');
const logId = fc.oneof(id, fc.nat({ max: 400 }).map((n) => `e${n}`));
const text = fc.oneof(fc.constantFrom('', 'tap', '⚠', 'x'.repeat(40)), fc.string({ maxLength: 12 }));
const mode = fc.constantFrom('manual', 'co-pilot', 'auto-pilot');
const image = fc.record({ format: fc.constantFrom('png', 'jpeg', 'svg+xml'), base64: fc.constantFrom('', 'AAAA', 'iVBO') });
const action = fc.record({ type: fc.constantFrom('tap', 'screenshot', 'waitFor', 'swipe'), device: id });
const result = fc.oneof(
	fc.constant({ ok: true, kind: 'ack' }),
	fc.record({ ok: fc.constant(true), kind: fc.constant('image'), image }),
	fc.record({ ok: fc.constant(false), error: fc.record({ code: text, message: text }) }),
	fc.record({ ok: fc.boolean(), kind: text })
);
const device = fc.record({
	id,
	name: text,
	platform: fc.constantFrom('android', 'ios', 'web'),
	viewport: fc.record({ width: fc.nat(4000), height: fc.nat(4000) }),
	devicePixelRatio: fc.constantFrom(1, 2, 2.75)
});
const entry = fc.record({
	id: logId,
	at: fc.oneof(fc.nat(), fc.constant('2025-01-01T10:00:00Z')),
	action,
	result,
	gated: fc.boolean(),
	summary: text,
	durationMs: fc.nat(1000)
});

/** One message of each type, as the daemon sends it. */
const wellFormed: fc.Arbitrary<Record<string, unknown>> = fc.oneof(
	fc.record({ type: fc.constant('hello'), sessionId: text, mode }),
	fc.record({ type: fc.constant('devices'), devices: fc.array(device, { maxLength: 5 }) }),
	fc.record({ type: fc.constant('frame'), frame: fc.record({ device: id, image }) }),
	fc.record({ type: fc.constant('modeChanged'), mode }),
	fc.record({ type: fc.constant('approvalRequested'), approval: fc.record({ id, summary: text, action }) }),
	fc.record({ type: fc.constant('approvalResolved'), id }),
	{ arbitrary: fc.record({ type: fc.constant('actionLogged'), entry }), weight: 6 },
	fc.record({ type: fc.constant('chatStart'), id }),
	fc.record({ type: fc.constant('chatDelta'), id, text }),
	fc.record({ type: fc.constant('chatToolUse'), id, tool: text }),
	fc.record({ type: fc.constant('chatError'), id, message: text }),
	fc.record({ type: fc.constant('chatDone'), id }),
	fc.record({ type: fc.constant('relayStatus'), connected: fc.boolean(), error: text })
);

/** A message with one member (or one member of a member) dropped or replaced by any JSON value. */
const mutated = fc
	.tuple(wellFormed, fc.nat(), fc.nat(), fc.option(fc.jsonValue({ maxDepth: 2 }), { nil: undefined }))
	.map(([message, pick, innerPick, value]) => {
		const copy = structuredClone(message);
		const names = Object.keys(copy);
		const name = names[pick % names.length];
		const member = copy[name];
		if (member !== null && typeof member === 'object' && !Array.isArray(member) && innerPick % 2 === 0) {
			const inner = Object.keys(member);
			if (inner.length > 0) (member as Record<string, unknown>)[inner[innerPick % inner.length]] = value;
		} else if (value === undefined) {
			delete copy[name];
		} else {
			copy[name] = value;
		}
		return copy;
	});

/** Anything a socket may carry, parsed: proper messages, mutated ones and stray JSON. */
const anyMessage: fc.Arbitrary<unknown> = fc.oneof(
	{ arbitrary: wellFormed, weight: 6 },
	{ arbitrary: mutated, weight: 3 },
	{ arbitrary: fc.jsonValue({ maxDepth: 3 }), weight: 1 }
);

/**
 * A run of entries, often more than the log holds, among other messages. The
 * run is a count over a few sample entries, so that a failure shrinks fast.
 */
const logFlood = fc
	.tuple(
		fc.array(anyMessage, { maxLength: 100 }),
		fc.integer({ min: 2, max: 420 }),
		fc.array(entry, { minLength: 1, maxLength: 4 }),
		fc.array(anyMessage, { maxLength: 100 })
	)
	.map(([before, count, samples, after]) => [
		...before,
		...Array.from({ length: count }, (_, i) => ({ type: 'actionLogged', entry: { ...samples[i % samples.length], id: `flood-${i}` } })),
		...after
	]);

/** The text of a frame: mostly JSON of a message, sometimes cut short or not JSON at all. */
const anyText: fc.Arbitrary<string> = fc.oneof(
	{ arbitrary: anyMessage.map((message) => JSON.stringify(message) ?? 'null'), weight: 8 },
	{ arbitrary: fc.tuple(wellFormed, fc.nat()).map(([m, cut]) => JSON.stringify(m).slice(0, cut % 40)), weight: 1 },
	{ arbitrary: fc.string({ maxLength: 20 }), weight: 1 }
);

// ------------------------------------------------------------ the deck's rules

const EMPTY: DeckState = {
	devices: [],
	frames: new Map(),
	pending: [],
	log: [],
	mode: 'co-pilot',
	sessionId: '',
	flash: new Map(),
	actionCount: 0,
	chat: [],
	agentBusy: false,
	relay: { connected: false }
};

function unique(ids: readonly unknown[]): boolean {
	return new Set(ids).size === ids.length;
}

/** What must hold of any deck, whatever arrived. */
function expectSound(deck: DeckState): void {
	expect(deck.log.length).toBeLessThanOrEqual(LOG_LIMIT);
	expect(unique(deck.log.map((e) => e.id)), 'log ids').toBe(true);
	expect(unique(deck.pending.map((a) => a.id)), 'pending ids').toBe(true);
	expect(unique(deck.devices.map((d) => d.id)), 'device ids').toBe(true);
	expect(unique(deck.chat.map((m) => m.id)), 'chat ids').toBe(true);
	expect(Number.isInteger(deck.actionCount) && deck.actionCount >= 0).toBe(true);
}

/** A map whose contents cannot change: the rule must build new maps, never alter the one it was given. */
class FrozenMap<K, V> extends Map<K, V> {
	constructor(entries: Iterable<[K, V]>) {
		super();
		for (const [key, value] of entries) super.set(key, value);
	}
	override set(): this {
		throw new TypeError('a held map was altered');
	}
	override delete(): boolean {
		throw new TypeError('a held map was altered');
	}
	override clear(): void {
		throw new TypeError('a held map was altered');
	}
}

function deepFreeze<T>(value: T): T {
	if (typeof value !== 'object' || value === null || Object.isFrozen(value) || value instanceof Map) return value;
	for (const member of Object.values(value)) deepFreeze(member);
	return Object.freeze(value);
}

/** The deck after `changes`, every value frozen so that a later change in place throws. */
function merged(deck: DeckState, changes: DeckChanges): DeckState {
	const next = { ...deck, ...changes };
	next.frames = new FrozenMap(next.frames);
	next.flash = new FrozenMap(next.flash);
	for (const key of ['devices', 'pending', 'log', 'chat', 'relay'] as const) deepFreeze(next[key]);
	return next;
}

describe('the deck under random and mutated messages', () => {
	it('never throws, keeps ids unique, caps the log, and counts exactly the driven entries it took', () => {
		fc.assert(
			fc.property(fc.oneof(fc.array(anyMessage, { maxLength: 400, size: 'max' }), logFlood), (messages) => {
				let deck = merged(EMPTY, {});
				let driven = 0;
				for (const message of messages) {
					deepFreeze(message);
					const changes = applyMessage(deck, message, 1_000);
					const taken = changes.log !== undefined && changes.log[0] !== deck.log[0] ? changes.log[0] : undefined;
					if (taken !== undefined && countsAsDriven(taken)) driven += 1;
					expect(changes.actionCount ?? deck.actionCount).toBe(driven);
					if (changes.flash !== undefined) expect(taken && countsAsDriven(taken)).toBe(true);
					deck = merged(deck, changes);
					expectSound(deck);
				}
			}),
			{ numRuns: 60 }
		);
	}, 120_000);

	it('takes any text as a message or as nothing, never as anything else', () => {
		fc.assert(
			fc.property(anyText, (data) => {
				const message = parseMessage(data);
				expect(message === undefined || (typeof message === 'object' && message !== null && !Array.isArray(message))).toBe(true);
			}),
			{ numRuns: 300 }
		);
	});
});

// ------------------------------------------------------------ the bridge client

/** Sockets that the test opens, feeds and closes in any order, including events a real socket would never send late. */
class ScriptedTransport implements BridgeTransport {
	readonly sockets: { handlers: TransportHandlers; opened: boolean; closed: boolean }[] = [];
	open(_url: string, handlers: TransportHandlers) {
		this.sockets.push({ handlers, opened: false, closed: false });
		return { send: () => {}, close: () => {} };
	}
	forgetFrames() {}
	keepFrames() {}
	heldImage() {
		return Promise.resolve(null);
	}
}

type Step =
	| { kind: 'open' | 'close'; socket: number | 'current' }
	| { kind: 'deliver'; socket: number | 'current'; batch: string[] }
	| { kind: 'drain' | 'tick' | 'reconnect' | 'dispose' | 'connect' };

const target = fc.oneof({ arbitrary: fc.constant('current' as const), weight: 3 }, fc.nat());
const step: fc.Arbitrary<Step> = fc.oneof(
	fc.record({ kind: fc.constantFrom('open' as const, 'close' as const), socket: target }),
	{ arbitrary: fc.record({ kind: fc.constant('deliver' as const), socket: target, batch: fc.array(anyText, { minLength: 1, maxLength: 6 }) }), weight: 6 },
	fc.record({ kind: fc.constantFrom('drain' as const, 'tick' as const, 'reconnect' as const, 'dispose' as const, 'connect' as const) })
);

/** What the deck must show: only messages of the current socket count, and a reconnect starts the deck afresh. */
class Model {
	deck: DeckState = EMPTY;
	connected = false;
	current: number | null = null;
	reconnectDue = false;

	apply(batch: readonly string[]) {
		for (const data of batch) {
			const message = parseMessage(data);
			if (message !== undefined) this.deck = { ...this.deck, ...applyMessage(this.deck, message, Date.now()) };
		}
	}

	clearForNewAddress() {
		const { chat, agentBusy, mode, relay } = this.deck;
		this.deck = { ...EMPTY, chat, agentBusy, mode, relay };
	}
}

function shown(deck: DeckState) {
	return {
		devices: deck.devices,
		frames: [...deck.frames],
		pending: deck.pending,
		log: deck.log.map((e: ActionLogEntry) => e.id),
		mode: deck.mode,
		sessionId: deck.sessionId,
		flash: [...deck.flash],
		actionCount: deck.actionCount,
		chat: deck.chat.map((m: ChatMessage) => [m.id, m.text, m.tools]),
		agentBusy: deck.agentBusy,
		relay: deck.relay
	};
}

describe('the bridge client under sockets that open, talk and close out of order', () => {
	beforeEach(() => {
		vi.useFakeTimers({ now: 1_000_000 });
	});
	afterEach(() => {
		vi.useRealTimers();
	});

	it('shows only what the current socket said, and only its close leads to a new socket', () => {
		fc.assert(
			fc.property(fc.array(step, { maxLength: 80, size: 'max' }), (steps) => {
				const transport = new ScriptedTransport();
				const client = new BridgeClient(() => transport);
				const model = new Model();
				const opened = () => transport.sockets.length - 1;
				try {
					client.connect('ws://127.0.0.1:9');
					model.current = opened();

					for (const s of steps) {
						const index = (socket: number | 'current') =>
							socket === 'current' ? model.current : socket % transport.sockets.length;
						const isCurrent = (i: number | null) => i !== null && i === model.current;
						switch (s.kind) {
							case 'open': {
								const i = index(s.socket);
								if (i === null) break;
								const socket = transport.sockets[i];
								// The current socket opens once, before it closes; older ones may do anything.
								if (isCurrent(i) && (socket.opened || socket.closed)) break;
								socket.opened = true;
								socket.handlers.open();
								if (isCurrent(i)) model.connected = true;
								break;
							}
							case 'deliver': {
								const i = index(s.socket);
								if (i === null) break;
								const socket = transport.sockets[i];
								if (isCurrent(i) && (!socket.opened || socket.closed)) break;
								socket.handlers.receive(s.batch);
								if (isCurrent(i)) model.apply(s.batch);
								break;
							}
							case 'close': {
								const i = index(s.socket);
								if (i === null) break;
								const socket = transport.sockets[i];
								if (isCurrent(i) && socket.closed) break;
								socket.closed = true;
								socket.handlers.close();
								if (isCurrent(i)) {
									model.connected = false;
									model.reconnectDue = true;
								}
								break;
							}
							case 'drain':
								vi.advanceTimersByTime(0);
								break;
							case 'tick': {
								const before = transport.sockets.length;
								vi.advanceTimersByTime(RECONNECT_DELAY_MS);
								expect(transport.sockets.length, 'sockets opened by the reconnect timer').toBe(
									before + (model.reconnectDue ? 1 : 0)
								);
								if (model.reconnectDue) model.current = opened();
								model.reconnectDue = false;
								break;
							}
							case 'reconnect':
								client.reconnect('ws://127.0.0.1:9');
								model.clearForNewAddress();
								model.connected = false;
								model.reconnectDue = false;
								model.current = opened();
								break;
							case 'connect':
								client.connect();
								model.connected = false;
								model.reconnectDue = false;
								model.current = opened();
								break;
							case 'dispose':
								client.dispose();
								model.connected = false;
								model.reconnectDue = false;
								model.current = null;
								break;
						}
						expectSound(client);
						expect(client.connected).toBe(model.connected);
					}
					vi.advanceTimersByTime(0);
					expect(shown(client)).toEqual(shown(model.deck));
				} finally {
					client.dispose();
				}
			}),
			{ numRuns: 200 }
		);
	}, 120_000);
});
