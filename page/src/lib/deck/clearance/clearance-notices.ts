// When clearance reaches the desktop, as plain rules. An approval that
// arrives while the window does not have the focus waits unseen until the
// window gets it; each unseen approval gets a notification of its own while
// at most three wait, and beyond that one summary stands for all of them,
// which only brings the window forward: nothing approves many at once from
// outside the window.

import type { Approval, Device } from '$lib/bridge/protocol';
import type { DesktopNotice, NoticeAction } from '$lib/host/notifications';

/** Up to this many unseen approvals get a notification each. */
export const NOTICE_BURST = 3;
/** The key of the one summary shown in their place beyond that. */
export const SUMMARY_KEY = 'clearance-summary';

const ONE_APPROVAL: readonly NoticeAction[] = ['approve', 'deny', 'default'];
const SUMMARY: readonly NoticeAction[] = ['default'];

/**
 * The ids that wait unseen after a change: none while the window has the
 * focus; otherwise those still pending, and the pending ones that arrived
 * since `before` (the pending ids of the last change).
 */
export function unseenAfter(
	unseen: readonly string[],
	pending: readonly Approval[],
	before: ReadonlySet<string>,
	focused: boolean
): string[] {
	if (focused) return [];
	const pendingIds = new Set(pending.map((approval) => approval.id));
	const kept = unseen.filter((id) => pendingIds.has(id));
	const arrived = pending.map((approval) => approval.id).filter((id) => !before.has(id) && !kept.includes(id));
	return [...kept, ...arrived];
}

function text(value: unknown): string {
	return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

/** The device's name where the deck lists it, else what the approval calls it. */
function deviceName(approval: Approval, devices: readonly Device[]): string {
	const id = text(approval.action?.device);
	const listed = devices.find((device) => device.id === id);
	return text(listed?.name) || id || 'A device';
}

/**
 * The notifications that unseen approvals want, in the order they arrived.
 * `keyOf` gives the key an approval's notification is shown under.
 */
export function wantedNotices(
	unseen: readonly Approval[],
	devices: readonly Device[],
	keyOf: (approval: Approval) => string
): DesktopNotice[] {
	if (unseen.length > NOTICE_BURST) {
		return [{ key: SUMMARY_KEY, summary: `${unseen.length} actions wait for clearance`, body: '', actions: SUMMARY }];
	}
	return unseen.map((approval) => ({
		key: keyOf(approval),
		summary: `${deviceName(approval, devices)} asks for clearance`,
		// As the clearance card shows it.
		body: text(approval.summary),
		actions: ONE_APPROVAL
	}));
}

const sameNotice = (a: DesktopNotice, b: DesktopNotice) =>
	a.summary === b.summary && a.body === b.body && a.actions.join() === b.actions.join();

/** What to show and what to close to get from the notifications `shown` to `wanted`. */
export function noticeChanges(
	shown: ReadonlyMap<string, DesktopNotice>,
	wanted: readonly DesktopNotice[]
): { show: DesktopNotice[]; close: string[] } {
	const wantedKeys = new Set(wanted.map((notice) => notice.key));
	return {
		show: wanted.filter((notice) => {
			const held = shown.get(notice.key);
			return held === undefined || !sameNotice(held, notice);
		}),
		close: [...shown.keys()].filter((key) => !wantedKeys.has(key))
	};
}
