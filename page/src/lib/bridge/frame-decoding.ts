// What the deck worker needs to turn an encoded frame into a picture of the
// size a tile shows: the bytes of the base64 text, the picture's own size
// read from its header, and the size that fits a tile's screen.

export interface Size {
	width: number;
	height: number;
}

/** The bytes of standard base64 text; characters outside the alphabet are skipped. */
export function base64Bytes(text: string): Uint8Array {
	let binary: string;
	try {
		binary = atob(text);
	} catch {
		const clean = text.replace(/[^A-Za-z0-9+/]/g, '');
		binary = atob(clean.length % 4 === 1 ? clean.slice(0, -1) : clean);
	}
	const bytes = new Uint8Array(binary.length);
	for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
	return bytes;
}

const u16be = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1];
const u16le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8);
const u24le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const u32be = (b: Uint8Array, i: number) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const ascii = (b: Uint8Array, i: number, n: number) => String.fromCharCode(...b.subarray(i, i + n));

function pngSize(b: Uint8Array): Size | undefined {
	if (b.length < 24 || u32be(b, 0) !== 0x89504e47 || ascii(b, 12, 4) !== 'IHDR') return undefined;
	return { width: u32be(b, 16), height: u32be(b, 20) };
}

function gifSize(b: Uint8Array): Size | undefined {
	if (b.length < 10 || ascii(b, 0, 4) !== 'GIF8') return undefined;
	return { width: u16le(b, 6), height: u16le(b, 8) };
}

// The start-of-frame segment of a JPEG names its size; the segments before
// it are skipped by their lengths.
function jpegSize(b: Uint8Array): Size | undefined {
	if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return undefined;
	let i = 2;
	while (i + 9 < b.length) {
		if (b[i] !== 0xff) return undefined;
		const marker = b[i + 1];
		if (marker === 0xff) {
			i += 1;
			continue;
		}
		const isFrameStart = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
		if (isFrameStart) return { width: u16be(b, i + 7), height: u16be(b, i + 5) };
		i += 2 + u16be(b, i + 2);
	}
	return undefined;
}

function webpSize(b: Uint8Array): Size | undefined {
	if (b.length < 30 || ascii(b, 0, 4) !== 'RIFF' || ascii(b, 8, 4) !== 'WEBP') return undefined;
	switch (ascii(b, 12, 4)) {
		case 'VP8 ':
			return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
		case 'VP8L': {
			const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
			return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
		}
		case 'VP8X':
			return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
		default:
			return undefined;
	}
}

/** The picture's size from its header, for the formats that say it early; otherwise undefined. */
export function imageSize(bytes: Uint8Array): Size | undefined {
	const size = pngSize(bytes) ?? jpegSize(bytes) ?? gifSize(bytes) ?? webpSize(bytes);
	return size && size.width > 0 && size.height > 0 ? size : undefined;
}

/**
 * The size at which a picture of `natural` size shows whole inside `box`
 * (both in device pixels): scaled down to fit, never up, at least 1 × 1.
 * An empty box keeps the picture's own size.
 */
export function fitInside(natural: Size, box: Size): Size {
	if (!(box.width > 0 && box.height > 0)) return natural;
	const scale = Math.min(box.width / natural.width, box.height / natural.height, 1);
	return {
		width: Math.max(1, Math.round(natural.width * scale)),
		height: Math.max(1, Math.round(natural.height * scale))
	};
}

// ---------------------------------------------------------------------------
// What the page and the deck worker say to each other.

/** A tile's screen, in device pixels. */
export interface ScreenView {
	device: string;
	width: number;
	height: number;
}

export type ToWorker =
	| { op: 'open'; id: number; url: string }
	| { op: 'send'; id: number; text: string }
	| { op: 'close'; id: number }
	| { op: 'forget' }
	/** The devices listed now: frames of any other device are dropped. */
	| { op: 'keep'; devices: string[] }
	| { op: 'views'; views: ScreenView[] }
	/** The newest frame of a device as it came, for the record of a decision. */
	| { op: 'image'; device: string; request: number };

/**
 * A decoded frame: a bitmap of the tile's size, or, for a format the worker
 * cannot decode, the encoded bytes for the page to show as they are; or
 * neither, when the frame declares more pixels than a tile decodes.
 */
export interface PictureMessage {
	op: 'picture';
	device: string;
	/** Pictures of an earlier address (before the last forget) are stale. */
	epoch: number;
	/** The frame's number among the device's frames. */
	seq: number;
	bitmap?: ImageBitmap;
	blob?: Blob;
	/** The frame was refused without decoding: it declares too many pixels. */
	unreadable?: boolean;
}

export type FromWorker =
	| { op: 'open'; id: number }
	| { op: 'receive'; id: number; batch: unknown[] }
	| { op: 'close'; id: number }
	| { op: 'image'; request: number; image: { format: string; base64: string } | null }
	| PictureMessage;
