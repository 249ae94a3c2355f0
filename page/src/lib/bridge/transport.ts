// How the bridge client reaches the daemon. The client keeps every rule of
// the connection (generations, reconnect, capture, the order in which
// messages apply); a transport only carries one socket's events and texts.
//
// Two transports exist: the socket on the page's own thread, and the deck
// worker (worker-transport.ts), which receives, parses and decodes frames away
// from the page's thread.

import type { EncodedImage } from './protocol';

export interface TransportHandlers {
	/** The socket opened. */
	open(): void;
	/** Messages in arrival order: texts still to parse, or values already parsed. */
	receive(batch: readonly unknown[]): void;
	/** The socket closed or failed; nothing follows. */
	close(): void;
}

export interface BridgeConnection {
	/** Sends one text if the socket is open; drops it otherwise. */
	send(text: string): void;
	close(): void;
}

export interface BridgeTransport {
	/** Opens a socket; throws when the address cannot even be opened. */
	open(url: string, handlers: TransportHandlers): BridgeConnection;
	/** The deck switched addresses: pictures of earlier frames are dropped. */
	forgetFrames(): void;
	/** The device list changed: pictures and copies of frames of unlisted devices are dropped. */
	keepFrames(devices: readonly string[]): void;
	/**
	 * The newest frame of `device` as it came, where the transport holds its
	 * bytes (the deck's frame map holds them otherwise); null when it holds none.
	 */
	heldImage(device: string): Promise<EncodedImage | null>;
}

const OPEN = 1;
const CONNECTING = 0;

/** The socket on the page's own thread: texts are parsed where they are applied. */
export const directTransport: BridgeTransport = {
	open(url, handlers) {
		const socket = new WebSocket(url);
		socket.onopen = () => handlers.open();
		// Binary messages are not part of the protocol.
		socket.onmessage = (event) => {
			if (typeof event.data === 'string') handlers.receive([event.data]);
		};
		socket.onclose = () => handlers.close();
		socket.onerror = () => {
			if (socket.readyState === OPEN || socket.readyState === CONNECTING) socket.close();
		};
		return {
			send(text) {
				if (socket.readyState !== OPEN) return;
				try {
					socket.send(text);
				} catch {
					// A socket that fails to send is about to close; its close handler reconnects.
				}
			},
			close() {
				try {
					socket.close();
				} catch {
					// Closing is best effort; the generation already ignores this socket.
				}
			}
		};
	},
	forgetFrames() {},
	// The deck's frame map is all this transport keeps.
	keepFrames() {},
	heldImage: () => Promise.resolve(null)
};
