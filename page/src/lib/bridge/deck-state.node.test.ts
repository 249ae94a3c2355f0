import { describe, expect, it } from 'vitest';
import { applyMessage, LOG_LIMIT, parseMessage, type DeckState } from './deck-state';
import { countsAsDriven, type ActionLogEntry, type ActionResult, type Approval, type Device } from './protocol';

const NOW = 1_700_000_000_000;

function device(id: string): Device {
	return { id, name: `Device ${id}`, platform: 'android', viewport: { width: 1080, height: 2400 }, devicePixelRatio: 3 };
}

function approval(id: string): Approval {
	return { id, summary: `tap ${id}`, action: { type: 'tap', device: 'd1' } };
}

function entry(id: string, gated: boolean, result: ActionResult, deviceId = 'd1'): ActionLogEntry {
	return { id, at: NOW, action: { type: 'tap', device: deviceId }, result, gated, summary: id, durationMs: 12 };
}

const ACK: ActionResult = { ok: true, kind: 'ack' };
const FAILED: ActionResult = { ok: false, error: { code: 'E_TAP', message: 'no such element' } };

function deck(overrides: Partial<DeckState> = {}): DeckState {
	return {
		devices: [device('d1')],
		frames: new Map([['d1', { device: 'd1', image: { format: 'png', base64: 'AAAA' } }]]),
		pending: [approval('a1')],
		log: [entry('e0', false, ACK)],
		mode: 'co-pilot',
		sessionId: 's0',
		flash: new Map([['d1', NOW - 5000]]),
		actionCount: 1,
		chat: [{ id: 'c1', role: 'assistant', text: 'Hi', tools: [] }],
		agentBusy: true,
		relay: { connected: true },
		...overrides
	};
}

describe('parseMessage', () => {
	it.each([
		['invalid JSON', '{"type": "hello",'],
		['a JSON array', '[{"type":"hello"}]'],
		['a JSON number', '42'],
		['JSON null', 'null'],
		['a binary frame', new ArrayBuffer(4)],
		['nothing', undefined]
	])('gives nothing for %s', (_, data) => {
		expect(parseMessage(data)).toBeUndefined();
	});

	it('gives the object of a JSON text', () => {
		expect(parseMessage('{"type":"chatDone","id":"x"}')).toEqual({ type: 'chatDone', id: 'x' });
	});
});

describe('applyMessage', () => {
	it.each([
		['an unknown type', { type: 'telemetry', devices: [] }],
		['no type', { sessionId: 's9', mode: 'manual' }],
		['a message that is not an object', 'hello'],
		['null', null],
		['hello with an unknown mode', { type: 'hello', sessionId: 's9', mode: 'turbo' }],
		['hello with a numeric session id', { type: 'hello', sessionId: 9, mode: 'manual' }],
		['devices that are not a list', { type: 'devices', devices: { d2: device('d2') } }],
		['a frame without its frame', { type: 'frame' }],
		['a frame without a device', { type: 'frame', frame: { image: { format: 'png', base64: 'B' } } }],
		['a frame without an image', { type: 'frame', frame: { device: 'd1' } }],
		['modeChanged with an unknown mode', { type: 'modeChanged', mode: 'AUTO' }],
		['an approval without an action', { type: 'approvalRequested', approval: { id: 'a2', summary: 's' } }],
		['an approval without an id', { type: 'approvalRequested', approval: { summary: 's', action: {} } }],
		['an approval already pending', { type: 'approvalRequested', approval: { ...approval('a1'), summary: 'again' } }],
		['approvalResolved for an id not pending', { type: 'approvalResolved', id: 'a9' }],
		['a log entry without an action', { type: 'actionLogged', entry: { id: 'e1', gated: true, result: ACK } }],
		['a log entry whose action has no device', { type: 'actionLogged', entry: { ...entry('e1', true, ACK), action: { type: 'tap' } } }],
		['a log entry without a result', { type: 'actionLogged', entry: { ...entry('e1', true, ACK), result: undefined } }],
		['a log entry already held', { type: 'actionLogged', entry: entry('e0', true, ACK) }],
		['chatStart without an id', { type: 'chatStart' }],
		['chatDelta for an unknown id', { type: 'chatDelta', id: 'c9', text: 'lost' }],
		['chatDelta with a text that is not text', { type: 'chatDelta', id: 'c1', text: { t: 1 } }],
		['chatToolUse for an unknown id', { type: 'chatToolUse', id: 'c9', tool: 'tap' }],
		['chatToolUse without a tool', { type: 'chatToolUse', id: 'c1' }],
		['relayStatus without a connected flag', { type: 'relayStatus', error: 'down' }]
	])('changes nothing for %s', (_, message) => {
		const state = deck();
		const before = structuredClone({ ...state, frames: [...state.frames], flash: [...state.flash] });
		expect(applyMessage(state, message, NOW)).toEqual({});
		expect({ ...state, frames: [...state.frames], flash: [...state.flash] }).toEqual(before);
	});

	it.each([
		['hello', { type: 'hello', sessionId: 's1', mode: 'manual' }, { sessionId: 's1', mode: 'manual' }],
		['hello without a session id', { type: 'hello', mode: 'auto-pilot' }, { sessionId: '', mode: 'auto-pilot' }],
		['modeChanged', { type: 'modeChanged', mode: 'auto-pilot' }, { mode: 'auto-pilot' }],
		['approvalRequested', { type: 'approvalRequested', approval: approval('a2') }, { pending: [approval('a1'), approval('a2')] }],
		['approvalResolved', { type: 'approvalResolved', id: 'a1' }, { pending: [] }],
		['chatStart', { type: 'chatStart', id: 'c2' }, {
			chat: [{ id: 'c1', role: 'assistant', text: 'Hi', tools: [] }, { id: 'c2', role: 'assistant', text: '', tools: [] }],
			agentBusy: true
		}],
		['chatStart with an id already held', { type: 'chatStart', id: 'c1' }, { agentBusy: true }],
		['chatDelta', { type: 'chatDelta', id: 'c1', text: ' there' }, { chat: [{ id: 'c1', role: 'assistant', text: 'Hi there', tools: [] }] }],
		['chatToolUse', { type: 'chatToolUse', id: 'c1', tool: 'tap · d1' }, { chat: [{ id: 'c1', role: 'assistant', text: 'Hi', tools: ['tap · d1'] }] }],
		['chatError', { type: 'chatError', id: 'c1', message: 'model overloaded' }, {
			chat: [{ id: 'c1', role: 'assistant', text: 'Hi\n⚠ model overloaded', tools: [] }],
			agentBusy: false
		}],
		['chatError for an unknown id', { type: 'chatError', id: 'c9', message: 'lost' }, { agentBusy: false }],
		['chatError without a message', { type: 'chatError', id: 'c1' }, {
			chat: [{ id: 'c1', role: 'assistant', text: 'Hi\n⚠ ', tools: [] }],
			agentBusy: false
		}],
		['chatDone', { type: 'chatDone', id: 'c1' }, { agentBusy: false }],
		['relayStatus with an error', { type: 'relayStatus', connected: false, error: 'token expired' }, { relay: { connected: false, error: 'token expired' } }],
		['relayStatus with a malformed error', { type: 'relayStatus', connected: true, error: 5 }, { relay: { connected: true } }]
	])('applies %s', (_, message, changes) => {
		const state = deck();
		const chatBefore = structuredClone(state.chat);
		const pendingBefore = structuredClone(state.pending);
		expect(applyMessage(state, message, NOW)).toEqual(changes);
		expect(state.chat).toEqual(chatBefore);
		expect(state.pending).toEqual(pendingBefore);
	});

	it('replaces the device list, leaving out malformed records and repeated ids', () => {
		const second = { ...device('d2'), name: 'Second d2' };
		const changes = applyMessage(deck(), { type: 'devices', devices: [device('d2'), { id: 'bad' }, 7, device('d3'), second] }, NOW);
		expect(changes).toEqual({ devices: [device('d2'), device('d3')] });
		expect(applyMessage(deck(), { type: 'devices', devices: [] }, NOW)).toEqual({ devices: [] });
	});

	it('keeps the latest frame of each device, listed or not, in a new map', () => {
		const state = deck();
		const frame = { device: 'ghost', image: { format: 'jpeg', base64: '/9j/' } };
		const { frames } = applyMessage(state, { type: 'frame', frame }, NOW);
		expect([...frames!.keys()]).toEqual(['d1', 'ghost']);
		expect(frames!.get('ghost')).toBe(frame);
		expect(state.frames.has('ghost')).toBe(false);

		const newer = { device: 'd1', image: { format: 'png', base64: 'BBBB' } };
		const next = applyMessage({ ...state, frames: frames! }, { type: 'frame', frame: newer }, NOW);
		expect(next.frames!.get('d1')).toBe(newer);
		expect(next.frames!.size).toBe(2);
	});

	it('puts entries at the head of the log and lets the 301st push the oldest out', () => {
		let state = deck({ log: [] });
		for (let i = 1; i <= LOG_LIMIT + 1; i++) {
			state = { ...state, ...applyMessage(state, { type: 'actionLogged', entry: entry(`e${i}`, false, FAILED) }, NOW) };
			if (i === LOG_LIMIT) expect(state.log.at(-1)!.id).toBe('e1');
		}
		expect(state.log).toHaveLength(LOG_LIMIT);
		expect(state.log[0].id).toBe(`e${LOG_LIMIT + 1}`);
		expect(state.log.at(-1)!.id).toBe('e2');
	});

	it.each([
		['gated and failed', entry('e1', true, FAILED), true],
		['gated with a screenshot', entry('e1', true, { ok: true, kind: 'image', image: { format: 'png', base64: 'A' } }), true],
		['ungated acknowledged', entry('e1', false, ACK), true],
		['ungated with a screenshot', entry('e1', false, { ok: true, kind: 'image', image: { format: 'png', base64: 'A' } }), false],
		['ungated with an unknown kind', entry('e1', false, { ok: true, kind: 'vibration' }), false],
		['ungated and failed', entry('e1', false, FAILED), false],
		['ungated, failed, yet kind ack', entry('e1', false, { ok: false, kind: 'ack', error: FAILED.error } as unknown as ActionResult), false]
	])('counts a logged action %s as driven: %s', (_, logged, driven) => {
		expect(countsAsDriven(logged)).toBe(driven);
		const state = deck();
		const changes = applyMessage(state, { type: 'actionLogged', entry: { ...logged, action: { type: 'tap', device: 'd7' } } }, NOW);
		expect(changes.log![0].id).toBe('e1');
		if (driven) {
			expect(changes.actionCount).toBe(2);
			expect([...changes.flash!]).toEqual([['d1', NOW - 5000], ['d7', NOW]]);
		} else {
			expect(changes).not.toHaveProperty('actionCount');
			expect(changes).not.toHaveProperty('flash');
		}
		expect([...state.flash]).toEqual([['d1', NOW - 5000]]);
	});
});
