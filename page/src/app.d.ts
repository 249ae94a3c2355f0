declare global {
	/** The object the desktop host defines in the page's world at document start. */
	interface VeloranIpc {
		invoke(op: string, args?: unknown): Promise<unknown>;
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
