// The session journal's page side: while signed in it hears what happens on
// the bridge and hands the host the records of it, one session (a daemon's
// "hello" session id) at a time. A decision reaches the daemon only once the
// host has it on disk, with the newest frame of its device: what the person
// saw when they decided.

import type { BridgeClient, BridgeEvent, PersonDecision } from '$lib/bridge/bridge.svelte';
import type { ChatMessage, EncodedImage } from '$lib/bridge/protocol';
import { insideHost } from '$lib/host/ipc';
import {
	appendDecision,
	appendRecord,
	beginJournal,
	endJournal,
	type JournalRecord,
	type JournalState
} from '$lib/host/journal';
import { decisionRecord, messageRecords } from './journal-records';

/** What the recorder needs of the host; the page's own host by default. */
export interface JournalHost {
	begin(session: { sessionId: string; bridgeUrl: string; accountId: string }): Promise<JournalState>;
	record(record: JournalRecord): Promise<void>;
	decision(record: JournalRecord, picture: EncodedImage | null): Promise<boolean>;
	end(): Promise<void>;
}

const desktopHost: JournalHost = { begin: beginJournal, record: appendRecord, decision: appendDecision, end: endJournal };

/** What the recorder watches: the bridge client. */
export type JournalBridge = Pick<BridgeClient, 'observe' | 'holdDecisions' | 'evidence' | 'chat' | 'url'>;

export class JournalRecorder {
	#state = $state.raw<JournalState>({ recording: false });

	#host: JournalHost;
	#bridge: JournalBridge | null = null;
	#accountId: () => string = () => '';
	#stop: (() => void) | null = null;
	#session = '';
	// Begun when the session's hello came; records wait for it in order.
	#ready: Promise<unknown> = Promise.resolve();
	#linkedBefore = false;
	#devices = new Map<string, string>();

	/** Whether a session is being recorded, and why not when it stopped. */
	get state() { return this.#state; }

	constructor(host: JournalHost = desktopHost) {
		this.#host = host;
	}

	/** Starts recording what `bridge` hears, for the account `accountId` names; outside the host it does nothing. */
	start(bridge: JournalBridge, accountId: () => string, inHost = insideHost): void {
		if (!inHost || this.#bridge !== null) return;
		this.#bridge = bridge;
		this.#accountId = accountId;
		this.#stop = bridge.observe((event) => this.#hear(event));
		bridge.holdDecisions((decision) => this.#keep(decision));
	}

	/** Stops recording (sign-out): the journal is closed, decisions go to the daemon at once again. */
	stop(): void {
		if (this.#bridge === null) return;
		this.#stop?.();
		this.#bridge.holdDecisions(null);
		this.#bridge = null;
		this.#stop = null;
		const open = this.#session !== '';
		this.#session = '';
		this.#linkedBefore = false;
		this.#devices = new Map();
		if (open) this.#then(() => this.#host.end());
		this.#state = { recording: false };
	}

	#hear(event: BridgeEvent): void {
		const bridge = this.#bridge;
		if (bridge === null) return;
		if (event.kind === 'message' && event.message.type === 'hello') {
			const sessionId = event.message.sessionId;
			if (typeof sessionId === 'string' && sessionId !== '' && sessionId !== this.#session) this.#begin(sessionId, bridge.url);
			return;
		}
		if (this.#session === '') return;
		for (const record of this.#records(event, bridge.chat)) this.#then(() => this.#host.record(record));
	}

	#records(event: BridgeEvent, chat: readonly ChatMessage[]): JournalRecord[] {
		switch (event.kind) {
			case 'message': {
				const message = event.message;
				if (message.type === 'approvalRequested') {
					const approval = message.approval as { id?: unknown; action?: { device?: unknown } } | undefined;
					if (typeof approval?.id === 'string' && typeof approval.action?.device === 'string') {
						this.#devices.set(approval.id, approval.action.device);
					}
				}
				return messageRecords(event, chat);
			}
			case 'link': {
				const state = event.state === 'dropped' ? 'dropped' : this.#linkedBefore ? 'reconnected' : 'connected';
				this.#linkedBefore = true;
				return [{ type: 'link', state }];
			}
			case 'mode':
				return [{ type: 'mode', mode: event.mode, by: 'person' }];
			case 'chat':
				return [{ type: 'chat', role: 'user', text: event.text, tools: [] }];
		}
	}

	#begin(sessionId: string, bridgeUrl: string): void {
		this.#session = sessionId;
		this.#devices = new Map();
		const state = this.#linkedBefore ? 'reconnected' : 'connected';
		this.#linkedBefore = true;
		const accountId = this.#accountId();
		this.#then(async () => {
			this.#state = await this.#host.begin({ sessionId, bridgeUrl, accountId });
			await this.#host.record({ type: 'link', state });
		});
	}

	// Records reach the host in the order they happened.
	#then(step: () => Promise<unknown>): Promise<unknown> {
		this.#ready = this.#ready.then(step).catch(() => {});
		return this.#ready;
	}

	async #keep(decision: PersonDecision): Promise<void> {
		if (this.#session === '' || this.#bridge === null) return;
		const device = this.#devices.get(decision.id);
		this.#devices.delete(decision.id);
		const picture = device === undefined ? null : await this.#bridge.evidence(device).catch(() => null);
		await this.#then(async () => {
			const written = await this.#host.decision(decisionRecord(decision), picture);
			if (!written) this.#state = { ...this.#state, recording: false };
		});
	}
}

export const journalRecorder = new JournalRecorder();
