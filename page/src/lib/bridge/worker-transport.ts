// The page's side of the deck worker: a bridge transport whose sockets live
// in the worker, and the way decoded pictures reach the tiles. Where the
// worker cannot start (or fails later), sockets open on the page's own
// thread instead and tiles show the frames as they came.

import type { FromWorker, ToWorker } from './frame-decoding';
import type { EncodedImage } from './protocol';
import type { FramePictures } from './pictures.svelte';
import { directTransport, type BridgeConnection, type BridgeTransport, type TransportHandlers } from './transport';

export class DeckWorkerTransport implements BridgeTransport {
	#worker: Worker | null;
	#pictures: FramePictures;
	#nextId = 0;
	#connections = new Map<number, TransportHandlers>();
	#nextRequest = 0;
	#images = new Map<number, (image: EncodedImage | null) => void>();

	constructor(worker: Worker, pictures: FramePictures) {
		this.#worker = worker;
		this.#pictures = pictures;
		worker.onmessage = (event: MessageEvent<FromWorker>) => this.#dispatch(event.data);
		worker.onerror = () => this.#fail();
		pictures.connect((views) => this.#post({ op: 'views', views }));
	}

	open(url: string, handlers: TransportHandlers): BridgeConnection {
		if (this.#worker === null) return directTransport.open(url, handlers);
		const id = ++this.#nextId;
		this.#connections.set(id, handlers);
		this.#post({ op: 'open', id, url });
		return {
			send: (text) => this.#post({ op: 'send', id, text }),
			close: () => {
				if (this.#connections.delete(id)) this.#post({ op: 'close', id });
			}
		};
	}

	forgetFrames(): void {
		this.#post({ op: 'forget' });
		this.#pictures.forget();
	}

	keepFrames(devices: readonly string[]): void {
		this.#post({ op: 'keep', devices: [...devices] });
		this.#pictures.keep(devices);
	}

	heldImage(device: string): Promise<EncodedImage | null> {
		if (this.#worker === null) return Promise.resolve(null);
		const request = ++this.#nextRequest;
		return new Promise((resolve) => {
			this.#images.set(request, resolve);
			this.#post({ op: 'image', device, request });
		});
	}

	#post(message: ToWorker): void {
		this.#worker?.postMessage(message);
	}

	#dispatch(message: FromWorker): void {
		switch (message.op) {
			case 'open':
				return this.#connections.get(message.id)?.open();
			case 'receive':
				return this.#connections.get(message.id)?.receive(message.batch);
			case 'close': {
				const handlers = this.#connections.get(message.id);
				this.#connections.delete(message.id);
				return handlers?.close();
			}
			case 'picture':
				return this.#pictures.receive(message);
			case 'image': {
				const answer = this.#images.get(message.request);
				this.#images.delete(message.request);
				return answer?.(message.image);
			}
		}
	}

	// A worker that broke takes its sockets with it: each counts as closed,
	// and the client's reconnects then open on the page's thread. Its
	// pictures go too: the tiles would prefer them to the frames that now
	// come as they are, and stand still on the last one.
	#fail(): void {
		this.#worker?.terminate();
		this.#worker = null;
		this.#pictures.forget();
		const connections = [...this.#connections.values()];
		this.#connections.clear();
		for (const handlers of connections) handlers.close();
		const asked = [...this.#images.values()];
		this.#images.clear();
		for (const answer of asked) answer(null);
	}
}

/** The deck worker where the engine can run it, else the socket on the page's thread. */
export function deckTransport(pictures: FramePictures): BridgeTransport {
	if (typeof Worker !== 'function' || typeof createImageBitmap !== 'function') return directTransport;
	try {
		const worker = new Worker(new URL('./frames.worker.ts', import.meta.url), { type: 'module' });
		return new DeckWorkerTransport(worker, pictures);
	} catch {
		return directTransport;
	}
}
