// The notifier against a host of the test's own: what reaches the desktop,
// when, and what a notification's action decides.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DENY_REASON, type Approval, type Device } from '$lib/bridge/protocol';
import type { DesktopNotice, NoticeAction } from '$lib/host/notifications';
import { ClearanceNotifier, NOTIFICATIONS_KEY, type ClearanceDeck, type NoticeHost } from './clearance-notifier.svelte';

const approval = (id: string): Approval => ({ id, summary: `tap ${id}`, action: { type: 'tap', device: 'd1' } });
const device: Device = { id: 'd1', name: 'Pixel', platform: 'android', viewport: { width: 1, height: 1 }, devicePixelRatio: 1 };

class FakeHost implements NoticeHost {
	shown = new Map<string, DesktopNotice>();
	log: string[] = [];
	attention = false;
	focused = true;
	#onFocus: ((focused: boolean) => void) | null = null;
	#onAction: ((key: string, action: NoticeAction) => void) | null = null;

	async show(notice: DesktopNotice) {
		this.shown.set(notice.key, notice);
		this.log.push(`show ${notice.key}`);
		return true;
	}
	async close(key: string) {
		this.shown.delete(key);
		this.log.push(`close ${key}`);
	}
	onAction(callback: (key: string, action: NoticeAction) => void) {
		this.#onAction = callback;
		return () => (this.#onAction = null);
	}
	async isFocused() {
		return this.focused;
	}
	onFocus(callback: (focused: boolean) => void) {
		this.#onFocus = callback;
		return () => (this.#onFocus = null);
	}
	async setAttention(urgent: boolean) {
		this.attention = urgent;
	}
	focus(focused: boolean) {
		this.focused = focused;
		this.#onFocus?.(focused);
	}
	act(key: string, action: NoticeAction) {
		this.#onAction?.(key, action);
	}
	/** The key of the notification whose body names `id`'s action. */
	keyFor(id: string) {
		return [...this.shown.values()].find((notice) => notice.body === `tap ${id}`)?.key ?? '';
	}
}

class FakeDeck implements ClearanceDeck {
	pending: Approval[] = [];
	devices = [device];
	decided: [string, boolean, string | undefined][] = [];
	origins: (string | undefined)[] = [];
	decide(id: string, approve: boolean, reason?: string, origin?: string) {
		this.decided.push([id, approve, reason]);
		this.origins.push(origin);
		this.pending = this.pending.filter((a) => a.id !== id);
	}
}

let host: FakeHost;
let deck: FakeDeck;
let notifier: ClearanceNotifier;

/** The deck changes as the bridge would change it; the page's effect then updates the notifier. */
function wait(...ids: string[]) {
	deck.pending = [...deck.pending, ...ids.map(approval)];
	notifier.update();
}
function leave(id: string) {
	deck.pending = deck.pending.filter((a) => a.id !== id);
	notifier.update();
}

beforeEach(async () => {
	localStorage.clear();
	host = new FakeHost();
	deck = new FakeDeck();
	notifier = new ClearanceNotifier(host);
	notifier.start(deck, true);
	await Promise.resolve();
});

afterEach(() => notifier.stop());

describe('clearance notifier', () => {
	it('tells the desktop only of what arrives while the window is elsewhere, and asks for attention meanwhile', () => {
		wait('seen');
		expect(host.shown.size).toBe(0);
		expect(host.attention).toBe(false);

		host.focus(false);
		// Waiting before the focus went: seen already, but the window still asks for attention.
		expect(host.shown.size).toBe(0);
		expect(host.attention).toBe(true);
		wait('a', 'b');
		expect([...host.shown.values()].map((n) => [n.summary, n.body, n.actions])).toEqual([
			['Pixel asks for clearance', 'tap a', ['approve', 'deny', 'default']],
			['Pixel asks for clearance', 'tap b', ['approve', 'deny', 'default']]
		]);

		host.focus(true);
		expect(host.shown.size).toBe(0);
		expect(host.attention).toBe(false);
	});

	it('withdraws a notification as soon as its approval leaves pending, by any path', () => {
		host.focus(false);
		wait('a', 'b', 'c');
		leave('b');
		expect([...host.shown.values()].map((n) => n.body)).toEqual(['tap a', 'tap c']);
		// A reconnect or an address switch clears the deck.
		deck.pending = [];
		notifier.update();
		expect(host.shown.size).toBe(0);
		expect(host.attention).toBe(false);
	});

	it('past three unseen, shows one summary that only brings the window, and returns to one each below', () => {
		host.focus(false);
		wait('a', 'b', 'c');
		expect(host.shown.size).toBe(3);
		wait('d');
		expect([...host.shown.values()]).toEqual([
			{ key: 'clearance-summary', summary: '4 actions wait for clearance', body: '', actions: ['default'] }
		]);
		// Approve on the summary decides nothing; its default shows the oldest card.
		host.act('clearance-summary', 'approve');
		expect(deck.decided).toEqual([]);
		host.act('clearance-summary', 'default');
		expect(notifier.cardToShow).toBe('a');
		leave('a');
		expect([...host.shown.values()].map((n) => n.body)).toEqual(['tap b', 'tap c', 'tap d']);
	});

	it('decides exactly the approval a notification names, as the dock does, and nothing once it left', () => {
		host.focus(false);
		wait('a', 'b', 'c');
		const [keyA, keyB, keyC] = ['a', 'b', 'c'].map((id) => host.keyFor(id));
		host.act(keyB, 'approve');
		host.act(keyC, 'deny');
		expect(deck.decided).toEqual([
			['b', true, undefined],
			['c', false, DENY_REASON]
		]);
		expect(deck.origins).toEqual(['notification', 'notification']);
		notifier.update();
		// b is decided: its notification's buttons decide nothing more.
		host.act(keyB, 'deny');
		host.act('made-up-key', 'approve');
		expect(deck.decided).toHaveLength(2);
		host.act(keyA, 'default');
		expect(notifier.cardToShow).toBe('a');
		notifier.cardShown();
		expect(notifier.cardToShow).toBeNull();
	});

	it('follows the settings switch, kept across starts', () => {
		host.focus(false);
		wait('a');
		notifier.setEnabled(false);
		expect(host.shown.size).toBe(0);
		expect(JSON.parse(localStorage.getItem(NOTIFICATIONS_KEY)!)).toEqual({ enabled: false });
		expect(new ClearanceNotifier(host).enabled).toBe(false);
		notifier.setEnabled(true);
		expect(host.shown.size).toBe(1);
		localStorage.setItem(NOTIFICATIONS_KEY, 'not json');
		expect(new ClearanceNotifier(host).enabled).toBe(true);
	});

	it('tries again at the next change what the desktop could not show', async () => {
		const refuse = host.show.bind(host);
		host.show = async (notice) => (await refuse(notice), false);
		host.focus(false);
		wait('a');
		await Promise.resolve();
		await Promise.resolve();
		host.show = refuse;
		host.log = [];
		wait('b');
		expect(host.log).toEqual(['show approval-1', 'show approval-2']);
	});

	it('leaves nothing behind when it stops (sign-out), and does nothing outside the host', () => {
		host.focus(false);
		wait('a');
		notifier.stop();
		expect(host.shown.size).toBe(0);
		expect(host.attention).toBe(false);
		host.act('approval-1', 'approve');
		expect(deck.decided).toEqual([]);

		const outside = new ClearanceNotifier(host);
		outside.start(deck, false);
		host.focus(false);
		wait('b');
		outside.update();
		expect(host.log.filter((line) => line.startsWith('show'))).toEqual(['show approval-1']);
	});
});
