// The desktop host defines window.__veloranIpc in the page's world at document
// start, before any of the page's code runs. Its presence is how the page knows
// it runs inside the host rather than in a plain browser.

function hostObject(): VeloranIpc | undefined {
	return typeof window === 'undefined' ? undefined : window.__veloranIpc;
}

export const insideHost: boolean = hostObject() !== undefined;

/** Calls a host operation; the host answers with a value or an error text. */
export function invoke<T>(op: string, args?: unknown): Promise<T> {
	const ipc = hostObject();
	if (ipc === undefined) {
		return Promise.reject(new Error('not running inside the desktop host'));
	}
	return ipc.invoke(op, args) as Promise<T>;
}

/** Subscribes to a host event channel; outside the host nothing ever arrives. */
export function listen<T>(channel: string, callback: (payload: T) => void): () => void {
	const ipc = hostObject();
	if (ipc === undefined) return () => {};
	return ipc.listen(channel, (payload) => callback(payload as T));
}
