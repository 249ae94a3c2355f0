// Whether a frame's bytes are a picture of the format it names, and the size
// its header declares.

export interface PictureCheck {
	ok: boolean;
	/** What was found, in words ("png 1080×2400", "not a jpeg: starts 89 50 4e 47"). */
	evidence: string;
}

const hex = (bytes: Uint8Array) =>
	[...bytes.subarray(0, 4)].map((byte) => byte.toString(16).padStart(2, '0')).join(' ');

function pngSize(bytes: Uint8Array): [number, number] | null {
	const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
	if (bytes.length < 24 || png.some((b, i) => bytes[i] !== b)) return null;
	const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
	return [view.getUint32(16), view.getUint32(20)];
}

function jpegSize(bytes: Uint8Array): [number, number] | null {
	if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
	let at = 2;
	while (at + 9 < bytes.length) {
		if (bytes[at] !== 0xff) return null;
		const marker = bytes[at + 1]!;
		const length = (bytes[at + 2]! << 8) | bytes[at + 3]!;
		// Start of frame: baseline, progressive and the rest but DHT, JPG and DAC.
		if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
			return [(bytes[at + 7]! << 8) | bytes[at + 8]!, (bytes[at + 5]! << 8) | bytes[at + 6]!];
		}
		at += 2 + length;
	}
	return [0, 0];
}

function gifSize(bytes: Uint8Array): [number, number] | null {
	const head = String.fromCharCode(...bytes.subarray(0, 6));
	if (head !== 'GIF87a' && head !== 'GIF89a') return null;
	return [bytes[6]! | (bytes[7]! << 8), bytes[8]! | (bytes[9]! << 8)];
}

function webpSize(bytes: Uint8Array): [number, number] | null {
	if (String.fromCharCode(...bytes.subarray(0, 4)) !== 'RIFF' || String.fromCharCode(...bytes.subarray(8, 12)) !== 'WEBP') {
		return null;
	}
	return [0, 0];
}

const readers: Record<string, (bytes: Uint8Array) => [number, number] | null> = {
	png: pngSize,
	jpeg: jpegSize,
	jpg: jpegSize,
	gif: gifSize,
	webp: webpSize
};

/** Checks `base64` against `format`. */
export function checkPicture(format: unknown, base64: unknown): PictureCheck {
	if (typeof format !== 'string' || typeof base64 !== 'string') return { ok: false, evidence: 'format or base64 is not text' };
	if (!/^[A-Za-z0-9+/]*={0,2}$/.test(base64) || base64.length === 0) return { ok: false, evidence: 'base64 is empty or not Base64' };
	const bytes = new Uint8Array(Buffer.from(base64, 'base64'));
	const reader = readers[format.toLowerCase()];
	if (reader === undefined) {
		return format.toLowerCase() === 'svg+xml' && /<svg[\s>]/.test(Buffer.from(bytes).toString('utf8'))
			? { ok: true, evidence: `svg+xml, ${bytes.length} bytes` }
			: { ok: false, evidence: `format "${format}" is none the deck shows` };
	}
	const size = reader(bytes);
	if (size === null) return { ok: false, evidence: `not a ${format}: starts ${hex(bytes)}` };
	const [width, height] = size;
	if (width === 0 && height === 0) return { ok: true, evidence: `${format}, ${bytes.length} bytes` };
	if (width === 0 || height === 0) return { ok: false, evidence: `${format} declares ${width}×${height}` };
	return { ok: true, evidence: `${format} ${width}×${height}, ${bytes.length} bytes` };
}
