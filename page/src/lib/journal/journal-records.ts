// What the session journal keeps of what happens on the bridge, as plain
// rules: a bridge event in, the records it makes out. Nothing here knows a
// token: records carry what the deck shows, never a credential.

import type { BridgeEvent, PersonDecision } from '$lib/bridge/bridge.svelte';
import type { ChatMessage } from '$lib/bridge/protocol';
import type { JournalRecord } from '$lib/host/journal';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

const isObject = (value: unknown): value is Record<string, unknown> =>
	typeof value === 'object' && value !== null && !Array.isArray(value);

/** The records a message from the daemon makes; `chat` is the deck's conversation after it. */
export function messageRecords(
	event: Extract<BridgeEvent, { kind: 'message' }>,
	chat: readonly ChatMessage[]
): JournalRecord[] {
	const m = event.message;
	switch (m.type) {
		case 'devices':
			return Array.isArray(m.devices) ? [{ type: 'devices', devices: m.devices }] : [];
		case 'actionLogged':
			return isObject(m.entry) ? [{ type: 'action', entry: m.entry }] : [];
		case 'approvalRequested': {
			const approval = m.approval;
			if (!isObject(approval) || typeof approval.id !== 'string') return [];
			const action = isObject(approval.action) ? approval.action : {};
			return [{ type: 'approval', id: approval.id, device: text(action.device), summary: text(approval.summary) }];
		}
		case 'approvalResolved':
			// Only a resolution of what still waited: one the person decided is recorded already.
			return event.pending.some((approval) => approval.id === m.id)
				? [{ type: 'decision', id: text(m.id), origin: 'daemon' }]
				: [];
		case 'modeChanged':
			return typeof m.mode === 'string' ? [{ type: 'mode', mode: m.mode, by: 'daemon' }] : [];
		case 'chatDone':
		case 'chatError': {
			const reply = [...chat].reverse().find((message) => message.role === 'assistant');
			return reply === undefined ? [] : [{ type: 'chat', role: 'assistant', text: reply.text, tools: [...reply.tools] }];
		}
		case 'relayStatus':
			return typeof m.connected === 'boolean' ? [{ type: 'relay', enabled: m.connected }] : [];
		default:
			return [];
	}
}

/** The record of a person's decision. */
export function decisionRecord(decision: PersonDecision): JournalRecord {
	const record: JournalRecord = { type: 'decision', id: decision.id, approve: decision.approve, origin: decision.origin };
	if (decision.reason !== undefined) record.reason = decision.reason;
	return record;
}
