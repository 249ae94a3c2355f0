import { afterEach, describe, expect, it, vi } from 'vitest';
import { WebSocket as WsWebSocket, WebSocketServer } from 'ws';
import { BridgeClient } from './bridge.svelte';
import { DeckWorkerTransport } from './worker-transport';
import type { FromWorker, ToWorker } from './frame-decoding';
import { FramePictures } from './pictures.svelte';

// The page's side of the deck worker when the worker breaks. The worker here
// stands in for the real one at its message boundary (this runtime has no
// workers): it opens the socket, hands over a few decoded pictures and then
// fails. What follows runs for real: the client reconnects on the page's
// thread to a real ws server, which sends frames with their bytes.

class FailingWorker {
	onmessage: ((event: MessageEvent<FromWorker>) => void) | null = null;
	onerror: ((event: Event) => void) | null = null;
	readonly posted: ToWorker[] = [];
	terminated = false;

	postMessage(message: ToWorker): void {
		this.posted.push(message);
	}

	terminate(): void {
		this.terminated = true;
	}

	say(message: FromWorker): void {
		this.onmessage?.({ data: message } as MessageEvent<FromWorker>);
	}

	fail(): void {
		this.onerror?.(new Event('error'));
	}
}

const bitmap = () => ({ width: 4, height: 4, close: vi.fn() }) as unknown as ImageBitmap & { close: ReturnType<typeof vi.fn> };

async function waitFor(what: string, condition: () => boolean): Promise<void> {
	const deadline = Date.now() + 10_000;
	while (!condition()) {
		if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
		await new Promise((resolve) => setTimeout(resolve, 10));
	}
}

const originalWebSocket = globalThis.WebSocket;
const cleanups: (() => void)[] = [];
afterEach(() => {
	for (const cleanup of cleanups.splice(0)) cleanup();
	globalThis.WebSocket = originalWebSocket;
});

describe('DeckWorkerTransport when the worker fails', () => {
	it('drops the pictures it decoded, and the frames that come as they are take their place', async () => {
		globalThis.WebSocket = WsWebSocket as unknown as typeof WebSocket;
		const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
		await new Promise((resolve) => server.once('listening', resolve));
		const address = server.address();
		const url = `ws://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
		const frame = { device: 'd1', image: { format: 'png', base64: 'iVBORw0KGgo=' } };
		server.on('connection', (socket) => {
			socket.send(JSON.stringify({ type: 'devices', devices: [{ id: 'd1', name: 'd1', viewport: { width: 4, height: 4 } }] }));
			socket.send(JSON.stringify({ type: 'frame', frame }));
		});

		const worker = new FailingWorker();
		const pictures = new FramePictures();
		const client = new BridgeClient(() => transport);
		const transport = new DeckWorkerTransport(worker as unknown as Worker, pictures);
		cleanups.push(() => client.dispose(), () => server.close());

		client.connect(url);
		const opened = worker.posted.find((message) => message.op === 'open');
		expect(opened).toMatchObject({ op: 'open', url });
		const id = opened?.op === 'open' ? opened.id : 0;
		worker.say({ op: 'open', id });
		worker.say({ op: 'receive', id, batch: [{ type: 'devices', devices: [{ id: 'd1', name: 'd1', viewport: { width: 4, height: 4 } }] }] });
		const decoded = [bitmap(), bitmap(), bitmap()];
		for (const [seq, picture] of decoded.entries()) {
			worker.say({ op: 'picture', device: 'd1', epoch: 0, seq: seq + 1, bitmap: picture });
		}
		expect(pictures.pictures.get('d1')?.seq).toBe(3);
		expect(client.connected).toBe(true);

		worker.fail();
		expect(worker.terminated).toBe(true);
		expect(client.connected).toBe(false);
		// Nothing of the worker's stays on a tile; every bitmap is closed.
		expect(pictures.pictures.size).toBe(0);
		for (const picture of decoded) expect(picture.close).toHaveBeenCalledOnce();

		// The reconnect opens on the page's thread and the frame keeps its bytes.
		await waitFor('the frame from the page-thread socket', () => client.frames.get('d1')?.image.base64 === frame.image.base64);
		expect(client.connected).toBe(true);
		expect(pictures.pictures.size).toBe(0);
		expect(worker.posted.filter((message) => message.op === 'open')).toHaveLength(1);
	}, 30_000);
});
