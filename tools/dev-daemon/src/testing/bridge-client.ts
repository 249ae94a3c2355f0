// A bridge client for tests: a real WebSocket that records every message.

import { WebSocket } from 'ws';

export type Message = { type: string } & Record<string, any>;

export class BridgeClient {
	readonly received: Message[] = [];
	private readonly watchers = new Set<() => void>();
	private closed = false;

	private constructor(private readonly socket: WebSocket) {
		socket.on('message', (data, isBinary) => {
			if (isBinary) throw new Error('the bridge sent a binary frame');
			this.received.push(JSON.parse(data.toString()) as Message);
			for (const w of [...this.watchers]) w();
		});
		socket.on('close', () => {
			this.closed = true;
			for (const w of [...this.watchers]) w();
		});
	}

	static connect(url: string): Promise<BridgeClient> {
		return new Promise((resolve, reject) => {
			const socket = new WebSocket(url);
			const client = new BridgeClient(socket);
			socket.once('open', () => resolve(client));
			socket.once('error', reject);
		});
	}

	get isOpen(): boolean {
		return !this.closed && this.socket.readyState === WebSocket.OPEN;
	}

	send(message: unknown): void {
		this.socket.send(JSON.stringify(message));
	}

	sendRaw(data: string | Buffer, binary = false): void {
		this.socket.send(data, { binary });
	}

	/** The first message from index `from` on that matches, waiting for it if need be. */
	waitFor(match: (m: Message) => boolean, timeoutMs = 5000, from = 0): Promise<Message> {
		return new Promise((resolve, reject) => {
			let index = from;
			const check = () => {
				for (; index < this.received.length; index++) {
					const m = this.received[index]!;
					if (match(m)) return done(() => resolve(m));
				}
				if (this.closed) done(() => reject(new Error('connection closed while waiting')));
			};
			const timer = setTimeout(
				() => done(() => reject(new Error(`no matching message within ${timeoutMs} ms; got types ${[...new Set(this.received.map((m) => m.type))].join(', ')}`))),
				timeoutMs
			);
			const done = (then: () => void) => {
				clearTimeout(timer);
				this.watchers.delete(check);
				then();
			};
			this.watchers.add(check);
			check();
		});
	}

	waitForType(type: string, timeoutMs?: number, from?: number): Promise<Message> {
		return this.waitFor((m) => m.type === type, timeoutMs, from);
	}

	/**
	 * Calls `onMessage` for every message from index `from` on (by default
	 * from now on) until the returned function is called. Messages that came
	 * in the same read as the greeting are already recorded when `connect`
	 * resolves: pass 0 to see them too.
	 */
	subscribe(onMessage: (m: Message) => void, from = this.received.length): () => void {
		let index = from;
		const w = () => {
			while (index < this.received.length) onMessage(this.received[index++]!);
		};
		this.watchers.add(w);
		w();
		return () => this.watchers.delete(w);
	}

	close(): Promise<void> {
		if (this.closed) return Promise.resolve();
		return new Promise((resolve) => {
			this.socket.once('close', () => resolve());
			this.socket.close();
		});
	}
}

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
