/// <reference lib="webworker" />
// The deck worker: the bridge's sockets live here, every message is parsed
// here, and frames are decoded here, once each, at the size their tile shows
// them. The page's thread receives parsed messages a burst at a time and,
// for frames, only the record without its bytes plus a ready bitmap.
//
// Only frames of devices whose tile is on screen are decoded; of those, only
// the newest: a frame that arrives while its device's previous one is still
// decoding replaces whatever waited. A frame whose header declares more
// pixels than the bound is not decoded at all. The copies of a device that
// left the list are dropped with it.

import {
	base64Bytes,
	fitInside,
	imageSize,
	type FromWorker,
	type ScreenView,
	type Size,
	type ToWorker
} from './frame-decoding';
import { exceedsPixelBound, OversizeLog } from './frame-bound';

declare const self: DedicatedWorkerGlobalScope;

const OPEN = 1;
const CONNECTING = 0;

interface HeldFrame {
	format: string;
	seq: number;
	epoch: number;
	/** The base64 text until the first decode needs the bytes. */
	text?: string;
	bytes?: Uint8Array;
}

const sockets = new Map<number, WebSocket>();
/** Pictures belong to an address; a new address starts a new epoch. */
let epoch = 0;
let frameCount = 0;
const latest = new Map<string, HeldFrame>();
const views = new Map<string, Size>();
/** What was last decoded per device: its frame and the screen size it was made for. */
const decoded = new Map<string, { seq: number; width: number; height: number }>();
const decoding = new Set<string>();
/** The devices of the page's latest list; none known yet after a start or a forget. */
let listed: Set<string> | null = null;
const oversize = new OversizeLog();

const isListed = (device: string) => listed === null || listed.has(device);

// ---------------------------------------------------------------- to the page

let outbox: FromWorker[] = [];
let flushQueued = false;

// Socket events go out in order, the messages of one burst in one post.
function queue(message: FromWorker): void {
	const last = outbox[outbox.length - 1];
	if (message.op === 'receive' && last?.op === 'receive' && last.id === message.id) {
		last.batch.push(...message.batch);
	} else {
		outbox.push(message);
	}
	if (!flushQueued) {
		flushQueued = true;
		setTimeout(flush, 0);
	}
}

function flush(): void {
	flushQueued = false;
	const messages = outbox;
	outbox = [];
	for (const message of messages) self.postMessage(message);
}

// ---------------------------------------------------------------- sockets

function openSocket(id: number, url: string): void {
	let socket: WebSocket;
	try {
		socket = new WebSocket(url);
	} catch {
		queue({ op: 'close', id });
		return;
	}
	sockets.set(id, socket);
	socket.onopen = () => queue({ op: 'open', id });
	socket.onmessage = (event) => {
		if (typeof event.data !== 'string') return;
		const message = parse(event.data);
		if (message !== undefined) queue({ op: 'receive', id, batch: [message] });
	};
	socket.onclose = () => {
		if (sockets.get(id) !== socket) return;
		sockets.delete(id);
		queue({ op: 'close', id });
	};
	socket.onerror = () => {
		if (socket.readyState === OPEN || socket.readyState === CONNECTING) socket.close();
	};
}

// The page closed it: no event goes back for it.
function closeSocket(id: number): void {
	const socket = sockets.get(id);
	sockets.delete(id);
	if (socket === undefined) return;
	socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
	try {
		socket.close();
	} catch {
		// Closing is best effort.
	}
}

function send(id: number, text: string): void {
	const socket = sockets.get(id);
	if (socket?.readyState !== OPEN) return;
	try {
		socket.send(text);
	} catch {
		// A socket that fails to send is about to close; its close event follows.
	}
}

// ---------------------------------------------------------------- messages

type Members = Record<string, unknown>;
const isObject = (value: unknown): value is Members =>
	typeof value === 'object' && value !== null && !Array.isArray(value);

/** A JSON object, with a frame's bytes kept here; anything else is dropped. */
function parse(text: string): Members | undefined {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return undefined;
	}
	if (!isObject(value)) return undefined;
	return value.type === 'frame' ? takeFrame(value) : value;
}

function takeFrame(message: Members): Members {
	const frame = message.frame;
	if (!isObject(frame) || typeof frame.device !== 'string' || !isObject(frame.image)) return message;
	const image = frame.image;
	if (typeof image.base64 !== 'string') return message;
	frameCount += 1;
	const format = typeof image.format === 'string' ? image.format : '';
	latest.set(frame.device, { format, seq: frameCount, epoch, text: image.base64 });
	decodeNewest(frame.device);
	return { ...message, frame: { ...frame, image: { ...image, base64: '' } } };
}

// ---------------------------------------------------------------- pictures

function decodeNewest(device: string): void {
	if (decoding.has(device)) return;
	const frame = latest.get(device);
	const view = views.get(device);
	if (frame === undefined || view === undefined) return;
	const done = decoded.get(device);
	if (done && done.seq === frame.seq && done.width === view.width && done.height === view.height) return;
	decoding.add(device);
	decoded.set(device, { seq: frame.seq, ...view });
	void decode(device, frame, view).finally(() => {
		decoding.delete(device);
		decodeNewest(device);
	});
}

async function decode(device: string, frame: HeldFrame, view: Size): Promise<void> {
	if (frame.bytes === undefined) {
		frame.bytes = base64Bytes(frame.text ?? '');
		frame.text = undefined;
	}
	const message: FromWorker = { op: 'picture', device, epoch, seq: frame.seq };
	const natural = imageSize(frame.bytes);
	if (natural !== undefined && exceedsPixelBound(natural)) {
		oversize.note(device, natural);
		self.postMessage({ ...message, unreadable: true });
		return;
	}
	const blob = new Blob([frame.bytes as BlobPart], { type: `image/${frame.format}` });
	let bitmap: ImageBitmap | undefined;
	try {
		bitmap = await bitmapOf(blob, natural, view);
	} catch {
		// A format the worker cannot decode: the page shows the encoded picture.
	}
	// Stale by now: the address changed, or the device left the list.
	if (frame.epoch !== epoch || !isListed(device)) {
		bitmap?.close();
		return;
	}
	if (bitmap !== undefined) self.postMessage({ ...message, bitmap }, [bitmap]);
	else self.postMessage({ ...message, blob });
}

async function bitmapOf(blob: Blob, natural: Size | undefined, view: Size): Promise<ImageBitmap> {
	const quality = { resizeQuality: 'medium' } as const;
	if (natural !== undefined) {
		const size = fitInside(natural, view);
		if (size.width === natural.width && size.height === natural.height) return createImageBitmap(blob);
		return createImageBitmap(blob, { resizeWidth: size.width, resizeHeight: size.height, ...quality });
	}
	// A header the worker does not read: decode whole, then scale.
	const full = await createImageBitmap(blob);
	const size = fitInside({ width: full.width, height: full.height }, view);
	if (size.width === full.width && size.height === full.height) return full;
	try {
		return await createImageBitmap(full, { resizeWidth: size.width, resizeHeight: size.height, ...quality });
	} finally {
		full.close();
	}
}

function setViews(next: readonly ScreenView[]): void {
	views.clear();
	for (const view of next) views.set(view.device, { width: view.width, height: view.height });
	for (const device of views.keys()) decodeNewest(device);
}

function forget(): void {
	epoch += 1;
	listed = null;
	latest.clear();
	decoded.clear();
}

function keep(devices: readonly string[]): void {
	listed = new Set(devices);
	for (const device of [...latest.keys()]) {
		if (listed.has(device)) continue;
		latest.delete(device);
		decoded.delete(device);
	}
}

/** The base64 text of a frame the worker holds, from its bytes when the text went. */
function heldImage(device: string): { format: string; base64: string } | null {
	const held = latest.get(device);
	if (held === undefined) return null;
	if (held.text !== undefined) return { format: held.format, base64: held.text };
	if (held.bytes === undefined) return null;
	let binary = '';
	for (let i = 0; i < held.bytes.length; i += 0x8000) {
		binary += String.fromCharCode(...held.bytes.subarray(i, i + 0x8000));
	}
	return { format: held.format, base64: btoa(binary) };
}

self.onmessage = (event: MessageEvent<ToWorker>) => {
	const message = event.data;
	switch (message.op) {
		case 'open':
			return openSocket(message.id, message.url);
		case 'send':
			return send(message.id, message.text);
		case 'close':
			return closeSocket(message.id);
		case 'forget':
			return forget();
		case 'keep':
			return keep(message.devices);
		case 'views':
			return setViews(message.views);
		case 'image':
			return queue({ op: 'image', request: message.request, image: heldImage(message.device) });
	}
};
