// The host's self-updater: look for a newer signed release, download and
// install it with progress on an event channel, and let a held update go.
import { invoke, listen } from './ipc';

/** An update the host found; `rid` is the handle through which it is installed. */
export interface UpdateMetadata {
	rid: number;
	currentVersion: string;
	version: string;
	/** Publication time, RFC 3339. */
	date: string | null;
	/** The release notes. */
	body: string | null;
	/** The whole release manifest. */
	rawJson: unknown;
}

/** What the host reports on the download channel, in this order: Started, Progress…, Finished. */
export type DownloadEvent =
	| { event: 'Started'; data: { contentLength: number | null } }
	| { event: 'Progress'; data: { chunkLength: number } }
	| { event: 'Finished' };

/** Asks the host whether a newer release exists; null when this one is the latest. */
export function checkForUpdate(): Promise<UpdateMetadata | null> {
	return invoke<UpdateMetadata | null>('updater.check');
}

// Each download gets a channel of its own, so the events of an earlier one
// that is still running never reach a later listener.
let downloads = 0;

/**
 * Downloads and installs the update with handle `rid`, passing the host's
 * progress events to `onEvent`; settles once it is installed or has failed.
 */
export async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
	downloads += 1;
	const channel = `updater://download/${downloads}`;
	const unlisten = listen<DownloadEvent>(channel, onEvent);
	try {
		await invoke<null>('updater.downloadAndInstall', { rid, channel });
	} finally {
		unlisten();
	}
}

/** Lets the host drop a held update; it is of no use any more, so a failure is ignored. */
export async function releaseUpdate(rid: number): Promise<void> {
	try {
		await invoke<null>('resources.close', { rid });
	} catch {
		// The handle may already be gone (the host restarted its table); nothing to do.
	}
}
