// The pictures that the deck worker decoded for the tiles: the newest one
// per device, and the screens that want them. A picture that is replaced or
// forgotten is released at once (bitmaps closed, object URLs revoked), and so
// is the picture of a device that left the list.

import type { PictureMessage, ScreenView, Size } from './frame-decoding';

/**
 * A ready picture of a device's newest decoded frame, or the note that it
 * was refused unread (it declares too many pixels); `seq` numbers the frames.
 */
export type TilePicture =
	| { seq: number; bitmap: ImageBitmap }
	| { seq: number; url: string }
	| { seq: number; unreadable: true };

/** A tile's hold on the pictures of its device. */
export interface ScreenWatch {
	/** The screen's size in device pixels. */
	resize(size: Size): void;
	stop(): void;
}

function release(picture: TilePicture | undefined): void {
	if (picture === undefined) return;
	if ('bitmap' in picture) picture.bitmap.close();
	else if ('url' in picture) URL.revokeObjectURL(picture.url);
}

export class FramePictures {
	#pictures = $state.raw<ReadonlyMap<string, TilePicture>>(new Map());
	#epoch = 0;
	/** The devices of the latest list; none known yet after a start or a forget. */
	#listed: ReadonlySet<string> | null = null;
	#screens = new Map<object, ScreenView>();
	#viewsQueued = false;
	#onviews: ((views: ScreenView[]) => void) | null = null;

	/** The newest picture of each device. */
	get pictures() { return this.#pictures; }

	/** Where the wanted screens go whenever they change. */
	connect(onviews: (views: ScreenView[]) => void): void {
		this.#onviews = onviews;
		this.#queueViews();
	}

	receive(message: PictureMessage): void {
		const picture: TilePicture | undefined = message.bitmap
			? { seq: message.seq, bitmap: message.bitmap }
			: message.blob
				? { seq: message.seq, url: URL.createObjectURL(message.blob) }
				: message.unreadable
					? { seq: message.seq, unreadable: true }
					: undefined;
		if (picture === undefined) return;
		const pictures = this.#pictures;
		const held = pictures.get(message.device);
		// Stale: from before the address changed, of a device that left the
		// list meanwhile, or older than the one shown.
		const departed = this.#listed !== null && !this.#listed.has(message.device);
		if (message.epoch !== this.#epoch || departed || (held !== undefined && held.seq > picture.seq)) {
			release(picture);
			return;
		}
		release(held);
		this.#pictures = new Map(pictures).set(message.device, picture);
	}

	/** The deck switched addresses (or the worker stopped): every picture goes. */
	forget(): void {
		this.#epoch += 1;
		this.#listed = null;
		for (const picture of this.#pictures.values()) release(picture);
		this.#pictures = new Map();
	}

	/** The device list changed: the pictures of devices no longer listed go. */
	keep(devices: readonly string[]): void {
		const listed = new Set(devices);
		this.#listed = listed;
		const pictures = this.#pictures;
		const departed = [...pictures.keys()].filter((device) => !listed.has(device));
		if (departed.length === 0) return;
		const kept = new Map(pictures);
		for (const device of departed) {
			release(pictures.get(device));
			kept.delete(device);
		}
		this.#pictures = kept;
	}

	/** A tile's screen wants pictures of `device`, sized as it says. */
	watch(device: string): ScreenWatch {
		const token = {};
		return {
			resize: (size) => {
				this.#screens.set(token, { device, width: Math.round(size.width), height: Math.round(size.height) });
				this.#queueViews();
			},
			stop: () => {
				if (this.#screens.delete(token)) this.#queueViews();
			}
		};
	}

	// The worker hears of all the screens at once, after the tiles settled.
	#queueViews(): void {
		if (this.#viewsQueued || this.#onviews === null) return;
		this.#viewsQueued = true;
		queueMicrotask(() => {
			this.#viewsQueued = false;
			this.#onviews?.(this.#views());
		});
	}

	/** One view per device: the largest screen showing it. */
	#views(): ScreenView[] {
		const byDevice = new Map<string, ScreenView>();
		for (const view of this.#screens.values()) {
			const held = byDevice.get(view.device);
			byDevice.set(view.device, {
				device: view.device,
				width: Math.max(view.width, held?.width ?? 0),
				height: Math.max(view.height, held?.height ?? 0)
			});
		}
		return [...byDevice.values()];
	}
}

export const framePictures = new FramePictures();
