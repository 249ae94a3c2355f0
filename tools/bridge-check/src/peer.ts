// One connection to the bridge under test: every message it sends, kept in
// order, and waits bounded in time. Texts that are not JSON objects are kept
// apart; the bridge speaks JSON objects only.

import { WebSocket } from 'ws';

export type Message = { type?: unknown } & Record<string, unknown>;

export class Peer {
	readonly received: Message[] = [];
	readonly unreadable: string[] = [];
	closed = false;
	private readonly watchers = new Set<() => void>();

	private constructor(private readonly socket: WebSocket) {
		socket.on('message', (data) => {
			const text = data.toString();
			try {
				const value = JSON.parse(text);
				if (typeof value === 'object' && value !== null && !Array.isArray(value)) this.received.push(value);
				else this.unreadable.push(text);
			} catch {
				this.unreadable.push(text);
			}
			this.wake();
		});
		socket.on('close', () => {
			this.closed = true;
			this.wake();
		});
		socket.on('error', () => {});
	}

	/** Opens a connection, or fails after `timeoutMs`. */
	static open(url: string, timeoutMs: number): Promise<Peer> {
		return new Promise((resolve, reject) => {
			const socket = new WebSocket(url, { handshakeTimeout: timeoutMs, maxPayload: 256 * 1024 * 1024 });
			const timer = setTimeout(() => {
				socket.terminate();
				reject(new Error(`no connection within ${timeoutMs} ms`));
			}, timeoutMs);
			socket.once('open', () => {
				clearTimeout(timer);
				resolve(new Peer(socket));
			});
			socket.once('error', (error) => {
				clearTimeout(timer);
				reject(error);
			});
		});
	}

	send(message: unknown): void {
		this.sendText(JSON.stringify(message));
	}

	sendText(text: string): void {
		if (this.socket.readyState === WebSocket.OPEN) this.socket.send(text);
	}

	/** The first message from `from` on that `matches`, or undefined once `timeoutMs` passed (or the socket closed). */
	next(matches: (message: Message) => boolean, timeoutMs: number, from = 0): Promise<Message | undefined> {
		return new Promise((resolve) => {
			const check = () => {
				const found = this.received.slice(from).find(matches);
				if (found !== undefined || this.closed) {
					finish(found);
				}
			};
			const finish = (found: Message | undefined) => {
				clearTimeout(timer);
				this.watchers.delete(check);
				resolve(found);
			};
			const timer = setTimeout(() => finish(this.received.slice(from).find(matches)), timeoutMs);
			this.watchers.add(check);
			check();
		});
	}

	/** Waits `ms`, to watch for something that must not come. */
	quiet(ms: number): Promise<void> {
		return new Promise((resolve) => setTimeout(resolve, ms));
	}

	close(): void {
		this.socket.terminate();
	}

	private wake(): void {
		for (const watcher of [...this.watchers]) watcher();
	}
}

export const ofType = (type: string) => (message: Message) => message.type === type;
