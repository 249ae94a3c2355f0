// The most pixels a frame may declare before the deck refuses to decode it.
// A picture is decoded whole before it is scaled to its tile, so a few
// compressed bytes that declare 20000 × 20000 pixels would cost gigabytes;
// the size is read from the header bytes first, and a frame over the bound
// shows as an unreadable frame instead. The bound, 8K × 8K, is far above any
// screen a device reports.

import { base64Bytes, imageSize, type Size } from './frame-decoding';

export const MAX_FRAME_SIDE = 8192;
export const MAX_FRAME_PIXELS = MAX_FRAME_SIDE * MAX_FRAME_SIDE;

/** Whether a picture of the declared size is refused; an unknown size is not. */
export function exceedsPixelBound(size: Size | undefined): size is Size {
	return size !== undefined && size.width * size.height > MAX_FRAME_PIXELS;
}

// PNG, GIF and WebP name their size in the first 30 bytes; a JPEG names it
// after its leading segments, which are mostly well inside this prefix.
const HEADER_PREFIX_CHARS = 64 * 1024;

/** The size that base64 picture text declares in its header, if it says. */
export function declaredSize(base64: string): Size | undefined {
	const prefix = base64.slice(0, HEADER_PREFIX_CHARS);
	const size = imageSize(base64Bytes(prefix));
	if (size !== undefined || prefix.length === base64.length) return size;
	return imageSize(base64Bytes(base64));
}

/** Says once per device that its frames are refused, and why. */
export class OversizeLog {
	#told = new Set<string>();

	note(device: string, size: Size): void {
		if (this.#told.has(device)) return;
		this.#told.add(device);
		console.warn(
			`[deck] frames of ${device} declare ${size.width}×${size.height} pixels, more than the ` +
				`${MAX_FRAME_SIDE}×${MAX_FRAME_SIDE} a tile decodes; they show as unreadable frames`
		);
	}
}
