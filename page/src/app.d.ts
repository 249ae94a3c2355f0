declare global {
	/** The object the desktop host defines in the page's world at document start. */
	interface VeloranIpc {
		invoke(op: string, args?: unknown): Promise<unknown>;
		/** Calls `callback` with every event the host sends on `channel`; returns the unsubscribe. */
		listen(channel: string, callback: (payload: unknown) => void): () => void;
	}

	interface Window {
		/** Present only when the page runs inside the desktop host. */
		__veloranIpc?: VeloranIpc;
	}

	namespace App {
		// interface Error {}
		// interface Locals {}
		// interface PageData {}
		// interface PageState {}
		// interface Platform {}
	}
}

export {};
