// Clearance on the desktop: while approvals wait and the window does not
// have the focus, the desktop hears of them (a notification each, or one
// summary past three) and the window asks for attention. Approve and Deny on
// a notification decide exactly the approval it names, as the dock would;
// its default action brings the window forward with that approval's card.
// The switch in the settings panel is kept in local storage.

import { DENY_REASON, type Approval, type Device } from '$lib/bridge/protocol';
import { insideHost } from '$lib/host/ipc';
import { closeNotice, onNoticeAction, showNotice, type DesktopNotice, type NoticeAction } from '$lib/host/notifications';
import { isWindowFocused, onWindowFocus, setWindowAttention } from '$lib/host/window';
import { noticeChanges, SUMMARY_KEY, unseenAfter, wantedNotices } from './clearance-notices';

export const NOTIFICATIONS_KEY = 'veloran.notifications.v1';

/** What the notifier needs of the host; the page's own host by default. */
export interface NoticeHost {
	show(notice: DesktopNotice): Promise<boolean>;
	close(key: string): Promise<void>;
	onAction(callback: (key: string, action: NoticeAction) => void): () => void;
	isFocused(): Promise<boolean>;
	onFocus(callback: (focused: boolean) => void): () => void;
	setAttention(urgent: boolean): Promise<void>;
}

const desktopHost: NoticeHost = {
	show: showNotice,
	close: closeNotice,
	onAction: onNoticeAction,
	isFocused: isWindowFocused,
	onFocus: onWindowFocus,
	setAttention: setWindowAttention
};

/** The deck the notifier watches and decides on: the bridge client. */
export interface ClearanceDeck {
	readonly pending: readonly Approval[];
	readonly devices: readonly Device[];
	decide(id: string, approve: boolean, reason?: string, origin?: 'notification'): void;
}

function storedEnabled(): boolean {
	try {
		const stored = JSON.parse(localStorage.getItem(NOTIFICATIONS_KEY) ?? 'null');
		return typeof stored?.enabled === 'boolean' ? stored.enabled : true;
	} catch {
		return true;
	}
}

// A failed host call changes nothing the person relies on: the dock still shows everything.
const quietly = (call: () => Promise<unknown>) => {
	call().catch(() => {});
};

export class ClearanceNotifier {
	#enabled = $state.raw(storedEnabled());
	#focused = $state.raw(true);
	#cardToShow = $state.raw<string | null>(null);

	#host: NoticeHost;
	#deck: ClearanceDeck | null = null;
	#stops: (() => void)[] = [];
	#unseen: string[] = [];
	#before = new Set<string>();
	#shown = new Map<string, DesktopNotice>();
	#keys = new Map<string, string>();
	#approvals = new Map<string, string>();
	#sequence = 0;
	#attention = false;

	/** Whether clearance reaches the desktop at all (the settings panel's switch). */
	get enabled() { return this.#enabled; }
	/** Whether the window has the focus, as the host last said. */
	get focused() { return this.#focused; }
	/** The approval whose card the person asked to see from a notification, until the dock showed it. */
	get cardToShow() { return this.#cardToShow; }

	constructor(host: NoticeHost = desktopHost) {
		this.#host = host;
	}

	setEnabled(enabled: boolean): void {
		this.#enabled = enabled;
		try {
			localStorage.setItem(NOTIFICATIONS_KEY, JSON.stringify({ enabled }));
		} catch {
			// Storage full or blocked: the switch holds until the page goes.
		}
		this.update();
	}

	/** Starts watching `deck` (the bridge client) and the window; outside the host it does nothing. */
	start(deck: ClearanceDeck, inHost = insideHost): void {
		if (!inHost || this.#deck !== null) return;
		this.#deck = deck;
		this.#stops = [
			this.#host.onFocus((focused) => this.#setFocused(focused)),
			this.#host.onAction((key, action) => this.#act(key, action))
		];
		this.#host
			.isFocused()
			.then((focused) => this.#setFocused(focused))
			.catch(() => {});
		this.update();
	}

	/** Stops watching: every notification goes, and so does the window's call for attention. */
	stop(): void {
		if (this.#deck === null) return;
		for (const stop of this.#stops) stop();
		this.#stops = [];
		for (const key of this.#shown.keys()) quietly(() => this.#host.close(key));
		this.#shown = new Map();
		this.#setAttention(false);
		this.#deck = null;
		this.#unseen = [];
		this.#before = new Set();
		this.#cardToShow = null;
	}

	/** The dock showed the card asked for. */
	cardShown(): void {
		this.#cardToShow = null;
	}

	/** Brings the desktop up to the deck's pending approvals; call on every change of them. */
	update(): void {
		const deck = this.#deck;
		if (deck === null) return;
		const pending = deck.pending;
		this.#unseen = unseenAfter(this.#unseen, pending, this.#before, this.#focused);
		this.#before = new Set(pending.map((approval) => approval.id));
		this.#setAttention(pending.length > 0 && !this.#focused);

		const unseen = pending.filter((approval) => this.#unseen.includes(approval.id));
		const wanted = this.#enabled ? wantedNotices(unseen, deck.devices, (approval) => this.#keyOf(approval.id)) : [];
		const { show, close } = noticeChanges(this.#shown, wanted);
		const shown = new Map(this.#shown);
		for (const key of close) {
			shown.delete(key);
			quietly(() => this.#host.close(key));
		}
		for (const notice of show) {
			shown.set(notice.key, notice);
			quietly(() => this.#host.show(notice).then((done) => this.#notShown(notice, done)));
		}
		this.#shown = shown;
		this.#forgetKeys(pending);
	}

	// One the desktop could not show (no server, or it failed) is tried
	// again at the next change.
	#notShown(notice: DesktopNotice, shown: boolean): void {
		if (shown || this.#shown.get(notice.key) !== notice) return;
		const held = new Map(this.#shown);
		held.delete(notice.key);
		this.#shown = held;
	}

	#setFocused(focused: boolean): void {
		if (focused === this.#focused) return;
		this.#focused = focused;
		this.update();
	}

	#setAttention(urgent: boolean): void {
		if (urgent === this.#attention) return;
		this.#attention = urgent;
		quietly(() => this.#host.setAttention(urgent));
	}

	// Keys are the notifier's own, so an approval id of any length or
	// character names its notification safely.
	#keyOf(id: string): string {
		let key = this.#keys.get(id);
		if (key === undefined) {
			this.#sequence += 1;
			key = `approval-${this.#sequence}`;
			this.#keys.set(id, key);
			this.#approvals.set(key, id);
		}
		return key;
	}

	#forgetKeys(pending: readonly Approval[]): void {
		const ids = new Set(pending.map((approval) => approval.id));
		for (const [id, key] of this.#keys) {
			if (ids.has(id)) continue;
			this.#keys.delete(id);
			this.#approvals.delete(key);
		}
	}

	#act(key: string, action: NoticeAction): void {
		const deck = this.#deck;
		if (deck === null) return;
		const id = key === SUMMARY_KEY ? deck.pending[0]?.id : this.#approvals.get(key);
		// An approval that no longer waits is decided by nothing.
		if (id === undefined || !deck.pending.some((approval) => approval.id === id)) return;
		if (action === 'default') {
			this.#cardToShow = id;
		} else if (key !== SUMMARY_KEY && (action === 'approve' || action === 'deny')) {
			deck.decide(id, action === 'approve', action === 'approve' ? undefined : DENY_REASON, 'notification');
		}
	}
}

export const clearanceNotifier = new ClearanceNotifier();
