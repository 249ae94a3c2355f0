// The bridge's transport: a WebSocket server on 127.0.0.1. Text frames, one
// JSON object per frame, tagged by `type`. Frames that are binary, not JSON,
// not an object or without a string `type` are dropped here; the connection
// stays open.

import { WebSocketServer, WebSocket, type RawData } from 'ws';
import type { DaemonMessage } from './wire.ts';

export const BRIDGE_HOST = '127.0.0.1';
/** Largest frame a page sends is a chat message; anything bigger is not ours. */
const MAX_INCOMING_BYTES = 1 << 20;
/** A peer this far behind gets no more frames until it has caught up. */
const FRAME_BACKLOG_BYTES = 8 << 20;

export type IncomingMessage = { type: string } & Record<string, unknown>;

export class Peer {
	private static counter = 0;
	readonly id = ++Peer.counter;

	constructor(private readonly socket: WebSocket) {}

	get open(): boolean {
		return this.socket.readyState === WebSocket.OPEN;
	}

	/** True while the peer has not yet taken the frames already sent to it. */
	get congested(): boolean {
		return this.socket.bufferedAmount > FRAME_BACKLOG_BYTES;
	}

	send(message: DaemonMessage): void {
		this.sendText(JSON.stringify(message));
	}

	/** Sends a message already turned into JSON text. */
	sendText(text: string): void {
		if (this.open) this.socket.send(text);
	}

	close(): void {
		this.socket.close(1001, 'daemon stopping');
	}
}

export interface BridgeHandlers {
	opened(peer: Peer): void;
	message(peer: Peer, message: IncomingMessage): void;
	closed(peer: Peer): void;
}

export interface Bridge {
	readonly port: number;
	readonly url: string;
	readonly peers: ReadonlySet<Peer>;
	broadcast(message: DaemonMessage): void;
	close(): Promise<void>;
}

/** Turns one received frame into a message, or null when it is to be dropped. */
export function parseFrame(data: RawData, isBinary: boolean): IncomingMessage | null {
	if (isBinary) return null;
	const text = Array.isArray(data) ? Buffer.concat(data).toString('utf8') : Buffer.from(data as ArrayBuffer).toString('utf8');
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return null;
	}
	if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
	const type = (value as Record<string, unknown>).type;
	return typeof type === 'string' ? (value as IncomingMessage) : null;
}

/** Listens on 127.0.0.1:`port` (0 for any free port); rejects when the port is taken. */
export function startBridge(port: number, handlers: BridgeHandlers): Promise<Bridge> {
	return new Promise((resolve, reject) => {
		const server = new WebSocketServer({
			host: BRIDGE_HOST,
			port,
			maxPayload: MAX_INCOMING_BYTES,
			perMessageDeflate: false,
			clientTracking: false
		});
		const peers = new Set<Peer>();
		let listening = false;

		server.on('error', (err) => {
			if (!listening) reject(err);
		});

		server.on('connection', (socket) => {
			const peer = new Peer(socket);
			peers.add(peer);
			socket.on('message', (data, isBinary) => {
				const message = parseFrame(data, isBinary);
				if (!message) return;
				try {
					handlers.message(peer, message);
				} catch (err) {
					// A message the handlers choke on is dropped like any other bad input.
					process.stderr.write(`dropped a "${message.type}" message: ${(err as Error).message}\n`);
				}
			});
			socket.on('error', () => socket.terminate());
			socket.on('close', () => {
				peers.delete(peer);
				handlers.closed(peer);
			});
			handlers.opened(peer);
		});

		server.on('listening', () => {
			listening = true;
			const address = server.address();
			const actual = typeof address === 'object' && address ? address.port : port;
			resolve({
				port: actual,
				url: `ws://${BRIDGE_HOST}:${actual}`,
				peers,
				broadcast(message) {
					const text = JSON.stringify(message);
					for (const p of peers) p.sendText(text);
				},
				close() {
					for (const p of peers) p.close();
					return new Promise<void>((done) => server.close(() => done()));
				}
			});
		});
	});
}
