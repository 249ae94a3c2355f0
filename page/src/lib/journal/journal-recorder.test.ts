// The recorder against a bridge and a host of the test's own: which records
// reach the host, in which order, and what a decision waits for.
import { beforeEach, describe, expect, it } from 'vitest';
import type { BridgeEvent, DecisionGate, PersonDecision } from '$lib/bridge/bridge.svelte';
import type { ChatMessage, EncodedImage } from '$lib/bridge/protocol';
import type { JournalRecord, JournalState } from '$lib/host/journal';
import { JournalRecorder, type JournalBridge, type JournalHost } from './journal-recorder.svelte';

class FakeHost implements JournalHost {
	calls: unknown[] = [];
	decisions: { record: JournalRecord; picture: EncodedImage | null; finish: (written: boolean) => void }[] = [];
	async begin(session: { sessionId: string; bridgeUrl: string; accountId: string }): Promise<JournalState> {
		this.calls.push(['begin', session]);
		return { recording: true, folder: `f-${session.sessionId}` };
	}
	async record(record: JournalRecord) {
		this.calls.push(record);
	}
	decision(record: JournalRecord, picture: EncodedImage | null) {
		this.calls.push(['decision', record, picture?.base64 ?? null]);
		return new Promise<boolean>((finish) => this.decisions.push({ record, picture, finish }));
	}
	async end() {
		this.calls.push('end');
	}
}

class FakeBridge implements JournalBridge {
	url = 'ws://127.0.0.1:7878';
	chat: readonly ChatMessage[] = [];
	gate: DecisionGate | null = null;
	observers = new Set<(event: BridgeEvent) => void>();
	observe(observer: (event: BridgeEvent) => void) {
		this.observers.add(observer);
		return () => this.observers.delete(observer);
	}
	holdDecisions(gate: DecisionGate | null) {
		this.gate = gate;
	}
	async evidence(device: string): Promise<EncodedImage | null> {
		return { format: 'png', base64: `frame-of-${device}` };
	}
	tell(event: BridgeEvent) {
		for (const observer of this.observers) observer(event);
	}
	message(message: Record<string, unknown>, pending: string[] = []) {
		this.tell({ kind: 'message', message, pending: pending.map((id) => ({ id, summary: '', action: { type: 'tap', device: 'd1' } })) });
	}
}

// A timer runs once every promise step queued before it has run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let host: FakeHost;
let bridge: FakeBridge;
let recorder: JournalRecorder;

beforeEach(() => {
	host = new FakeHost();
	bridge = new FakeBridge();
	recorder = new JournalRecorder(host);
	recorder.start(bridge, () => 'acct-1', true);
});

describe('journal recorder', () => {
	it('records a session from its hello on, in order, what the deck shows and who did it', async () => {
		bridge.tell({ kind: 'link', state: 'connected' });
		bridge.message({ type: 'devices', devices: [] });
		bridge.message({ type: 'hello', sessionId: 's1', mode: 'manual' });
		bridge.message({ type: 'devices', devices: [{ id: 'd1' }] });
		bridge.message({ type: 'actionLogged', entry: { id: 'e1', summary: 'tap' } });
		bridge.message({ type: 'approvalRequested', approval: { id: 'a1', summary: 'pay', action: { type: 'tap', device: 'd1' } } });
		bridge.message({ type: 'approvalResolved', id: 'a1' }, ['a1']);
		bridge.message({ type: 'approvalResolved', id: 'a0' }, []);
		bridge.message({ type: 'modeChanged', mode: 'co-pilot' });
		bridge.tell({ kind: 'mode', mode: 'auto-pilot' });
		bridge.tell({ kind: 'chat', text: 'go' });
		bridge.chat = [{ id: 'c1', role: 'assistant', text: 'done it', tools: ['tap'] }];
		bridge.message({ type: 'chatDone', id: 'c1' });
		bridge.message({ type: 'relayStatus', connected: true });
		bridge.tell({ kind: 'link', state: 'dropped' });
		bridge.tell({ kind: 'link', state: 'connected' });
		bridge.message({ type: 'hello', sessionId: 's1', mode: 'manual' });
		await settle();
		expect(host.calls).toEqual([
			['begin', { sessionId: 's1', bridgeUrl: 'ws://127.0.0.1:7878', accountId: 'acct-1' }],
			{ type: 'link', state: 'connected' },
			{ type: 'devices', devices: [{ id: 'd1' }] },
			{ type: 'action', entry: { id: 'e1', summary: 'tap' } },
			{ type: 'approval', id: 'a1', device: 'd1', summary: 'pay' },
			{ type: 'decision', id: 'a1', origin: 'daemon' },
			{ type: 'mode', mode: 'co-pilot', by: 'daemon' },
			{ type: 'mode', mode: 'auto-pilot', by: 'person' },
			{ type: 'chat', role: 'user', text: 'go', tools: [] },
			{ type: 'chat', role: 'assistant', text: 'done it', tools: ['tap'] },
			{ type: 'relay', enabled: true },
			{ type: 'link', state: 'dropped' },
			{ type: 'link', state: 'reconnected' }
		]);
		expect(recorder.state).toEqual({ recording: true, folder: 'f-s1' });

		// A new session on the same bridge is a journal of its own.
		bridge.message({ type: 'hello', sessionId: 's2', mode: 'manual' });
		await settle();
		expect(host.calls.at(-2)).toEqual(['begin', { sessionId: 's2', bridgeUrl: 'ws://127.0.0.1:7878', accountId: 'acct-1' }]);
	});

	it('lets a decision reach the daemon only once it is on disk with the newest frame of its device', async () => {
		bridge.message({ type: 'hello', sessionId: 's1', mode: 'manual' });
		bridge.message({ type: 'approvalRequested', approval: { id: 'a1', summary: 'pay', action: { type: 'tap', device: 'd7' } } });
		const decision: PersonDecision = { id: 'a1', approve: false, reason: 'denied in cockpit', origin: 'key' };
		let let_go = false;
		const held = bridge.gate!(decision).then(() => (let_go = true));
		await settle();
		expect(host.decisions.map((d) => [d.record, d.picture])).toEqual([
			[{ type: 'decision', id: 'a1', approve: false, reason: 'denied in cockpit', origin: 'key' }, { format: 'png', base64: 'frame-of-d7' }]
		]);
		expect(let_go).toBe(false);
		host.decisions[0].finish(true);
		await held;
		expect(let_go).toBe(true);

		// Not written (the disk is full): the decision still goes, and the recorder says it stopped.
		const next = bridge.gate!({ id: 'zz', approve: true, origin: 'dock' });
		await settle();
		expect(host.decisions[1].picture).toBeNull();
		host.decisions[1].finish(false);
		await next;
		expect(recorder.state.recording).toBe(false);
	});

	it('records nothing before a session, stops on sign-out, and does nothing outside the host', async () => {
		expect(await bridge.gate!({ id: 'a', approve: true, origin: 'dock' })).toBeUndefined();
		expect(host.calls).toEqual([]);
		bridge.message({ type: 'hello', sessionId: 's1', mode: 'manual' });
		recorder.stop();
		await settle();
		expect(host.calls.at(-1)).toBe('end');
		expect(bridge.gate).toBeNull();
		expect(bridge.observers.size).toBe(0);

		const outside = new JournalRecorder(host);
		const other = new FakeBridge();
		outside.start(other, () => 'acct-1', false);
		expect(other.observers.size).toBe(0);
	});
});
