// How one message from the daemon changes the deck. Pure: given the current
// deck and a parsed message it returns only the fields that change, as new
// values, and never alters the values it was given.
//
// The daemon is trusted to speak the protocol, but a message with a missing or
// wrongly typed member must not break the deck. Each message is therefore
// applied only when the members the deck relies on have the right types; a
// text member that is absent counts as empty text. Anything else is dropped
// like an unknown type.
//
// Ids are keys: the lists never hold two records with one id. A record whose
// id is already held is ignored, so the first record with an id wins (a
// replayed log entry is neither shown twice nor counted twice).

import {
	countsAsDriven,
	isControlMode,
	type ActionLogEntry,
	type Approval,
	type ChatMessage,
	type ControlMode,
	type Device,
	type Frame,
	type RelayState
} from './protocol';

/** The action log keeps the newest entries only. */
export const LOG_LIMIT = 300;

export interface DeckState {
	readonly devices: readonly Device[];
	readonly frames: ReadonlyMap<string, Frame>;
	readonly pending: readonly Approval[];
	readonly log: readonly ActionLogEntry[];
	readonly mode: ControlMode;
	readonly sessionId: string;
	readonly flash: ReadonlyMap<string, number>;
	readonly actionCount: number;
	readonly chat: readonly ChatMessage[];
	readonly agentBusy: boolean;
	readonly relay: RelayState;
}

export type DeckChanges = { -readonly [K in keyof DeckState]?: DeckState[K] };

type Members = Record<string, unknown>;

function isObject(value: unknown): value is Members {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A text member: absent counts as empty, any other non-text value is malformed. */
function textOf(value: unknown): string | undefined {
	if (value === undefined) return '';
	return typeof value === 'string' ? value : undefined;
}

/** Parses one received frame; anything but a text holding a JSON object gives undefined. */
export function parseMessage(data: unknown): Members | undefined {
	if (typeof data !== 'string') return undefined;
	let value: unknown;
	try {
		value = JSON.parse(data);
	} catch {
		return undefined;
	}
	return isObject(value) ? value : undefined;
}

function isDevice(value: unknown): value is Device {
	return isObject(value) && typeof value.id === 'string' && isObject(value.viewport);
}

function isFrame(value: unknown): value is Frame {
	return isObject(value) && typeof value.device === 'string' && isObject(value.image);
}

function isApproval(value: unknown): value is Approval {
	return isObject(value) && typeof value.id === 'string' && isObject(value.action);
}

function isLogEntry(value: unknown): value is ActionLogEntry {
	return (
		isObject(value) &&
		typeof value.id === 'string' &&
		isObject(value.action) &&
		typeof value.action.device === 'string' &&
		isObject(value.result)
	);
}

/** The devices of a "devices" message: malformed records and repeated ids left out. */
function deviceList(value: unknown): Device[] | undefined {
	if (!Array.isArray(value)) return undefined;
	const seen = new Set<string>();
	const devices: Device[] = [];
	for (const device of value) {
		if (!isDevice(device) || seen.has(device.id)) continue;
		seen.add(device.id);
		devices.push(device);
	}
	return devices;
}

/** Replaces every chat message with the given id by `change` of it; no such id, no change. */
export function updateChatMessage(
	chat: readonly ChatMessage[],
	id: string,
	change: (message: ChatMessage) => ChatMessage
): readonly ChatMessage[] {
	if (!chat.some((message) => message.id === id)) return chat;
	return chat.map((message) => (message.id === id ? change(message) : message));
}

function chatChange(state: DeckState, id: string, change: (message: ChatMessage) => ChatMessage): DeckChanges {
	const chat = updateChatMessage(state.chat, id, change);
	return chat === state.chat ? {} : { chat };
}

function logEntry(state: DeckState, entry: ActionLogEntry, now: number): DeckChanges {
	if (state.log.some((held) => held.id === entry.id)) return {};
	const changes: DeckChanges = { log: [entry, ...state.log].slice(0, LOG_LIMIT) };
	if (countsAsDriven(entry)) {
		changes.actionCount = state.actionCount + 1;
		changes.flash = new Map(state.flash).set(entry.action.device, now);
	}
	return changes;
}

/**
 * The changes that one parsed message makes to the deck. `now` is the page
 * clock in milliseconds, used for the device flash. Unknown types and
 * malformed messages give no changes.
 */
export function applyMessage(state: DeckState, message: unknown, now: number): DeckChanges {
	if (!isObject(message)) return {};
	const m = message;
	switch (m.type) {
		case 'hello': {
			const sessionId = textOf(m.sessionId);
			if (sessionId === undefined || !isControlMode(m.mode)) return {};
			return { sessionId, mode: m.mode };
		}
		case 'devices': {
			const devices = deviceList(m.devices);
			return devices === undefined ? {} : { devices };
		}
		case 'frame':
			if (!isFrame(m.frame)) return {};
			return { frames: new Map(state.frames).set(m.frame.device, m.frame) };
		case 'modeChanged':
			return isControlMode(m.mode) ? { mode: m.mode } : {};
		case 'approvalRequested': {
			const approval = m.approval;
			if (!isApproval(approval) || state.pending.some((held) => held.id === approval.id)) return {};
			return { pending: [...state.pending, approval] };
		}
		case 'approvalResolved': {
			const pending = state.pending.filter((approval) => approval.id !== m.id);
			return pending.length === state.pending.length ? {} : { pending };
		}
		case 'actionLogged':
			return isLogEntry(m.entry) ? logEntry(state, m.entry, now) : {};
		case 'chatStart': {
			const id = m.id;
			if (typeof id !== 'string') return {};
			// A repeated id reopens the turn on the message already held.
			if (state.chat.some((held) => held.id === id)) return { agentBusy: true };
			const started: ChatMessage = { id, role: 'assistant', text: '', tools: [] };
			return { chat: [...state.chat, started], agentBusy: true };
		}
		case 'chatDelta': {
			const text = textOf(m.text);
			if (typeof m.id !== 'string' || !text) return {};
			return chatChange(state, m.id, (held) => ({ ...held, text: held.text + text }));
		}
		case 'chatToolUse': {
			const tool = m.tool;
			if (typeof m.id !== 'string' || typeof tool !== 'string') return {};
			return chatChange(state, m.id, (held) => ({ ...held, tools: [...held.tools, tool] }));
		}
		case 'chatError': {
			// The turn is over whatever the rest of the message holds.
			const text = textOf(m.message) ?? '';
			const changes: DeckChanges = typeof m.id === 'string'
				? chatChange(state, m.id, (held) => ({ ...held, text: `${held.text}\n⚠ ${text}` }))
				: {};
			return { ...changes, agentBusy: false };
		}
		case 'chatDone':
			return { agentBusy: false };
		case 'relayStatus': {
			if (typeof m.connected !== 'boolean') return {};
			const relay: RelayState = { connected: m.connected };
			if (typeof m.error === 'string') relay.error = m.error;
			return { relay };
		}
		default:
			return {};
	}
}
