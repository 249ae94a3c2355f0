// Desktop notifications through the host, which says them on the session
// bus, escapes and cuts their texts, and leaves "approve" off while the
// screen is locked. Each has a key of the page's choosing; showing under a
// key that is shown replaces that notification.
import { invoke, listen } from './ipc';

export type NoticeAction = 'approve' | 'deny' | 'default';

export interface DesktopNotice {
	key: string;
	summary: string;
	body: string;
	actions: readonly NoticeAction[];
}

/** Whether the desktop showed it: false without a notification server, or when it failed. */
export async function showNotice(notice: DesktopNotice): Promise<boolean> {
	const answer = await invoke<{ shown: boolean }>('notifications.show', { ...notice, actions: [...notice.actions] });
	return answer?.shown === true;
}

export function closeNotice(key: string): Promise<void> {
	return invoke<void>('notifications.close', { key });
}

/** The person chose an action on the notification shown under `key`. */
export function onNoticeAction(callback: (key: string, action: NoticeAction) => void): () => void {
	return listen<{ key: string; action: NoticeAction }>('notifications://action', ({ key, action }) =>
		callback(key, action)
	);
}
