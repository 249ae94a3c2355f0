// Plain rules of the update store and its banner; no runes here.

/** Where the update stands; the banner shows for all but "idle" and "checking". */
export type UpdateStatus = 'idle' | 'checking' | 'available' | 'uptodate' | 'downloading' | 'ready' | 'error';

/** The statuses whose banner the person may hide. */
export function isDismissable(status: UpdateStatus): boolean {
	return status === 'available' || status === 'uptodate' || status === 'error';
}

/**
 * An install is under way: downloading, or installed and restarting. Checks
 * and a second install wait until it failed.
 */
export function installRunning(status: UpdateStatus): boolean {
	return status === 'downloading' || status === 'ready';
}

export function bannerShown(status: UpdateStatus): boolean {
	return status !== 'idle' && status !== 'checking';
}

/** The share of the download as a whole percentage, rounded to the nearest. */
export function percentOf(progress: number): number {
	return Math.round(progress * 100);
}

/**
 * What a failure leaves in `error`: its message, or its text form when it has
 * none. The host's errors come from another realm (its injected script), so
 * any object with a text message counts, not only this realm's Error.
 */
export function failureText(failure: unknown): string {
	if (typeof failure === 'object' && failure !== null && 'message' in failure) {
		const { message } = failure as { message: unknown };
		if (typeof message === 'string' && message !== '') return message;
	}
	return String(failure);
}
