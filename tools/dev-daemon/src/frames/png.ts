// PNG writer for RGB screens that change a little at a time.
//
// The picture is kept as raw PNG scanlines (a filter byte of 0 followed by
// the row's RGB bytes) and cut into horizontal bands. Each band is deflated on
// its own and flushed to a byte boundary, so the compressed bands can be laid
// end to end as one zlib stream: a frame costs the compression of the bands
// that changed, plus a CRC over the compressed bytes.

import { deflateRawSync, constants } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
/** zlib header: deflate, 32 KiB window, fastest level (only informative). */
const ZLIB_HEADER = Buffer.from([0x78, 0x01]);
/** A final, empty fixed-Huffman block that closes the deflate stream. */
const FINAL_BLOCK = Buffer.from([0x03, 0x00]);
const ADLER_MOD = 65521;

const CRC_TABLE = (() => {
	const table = new Uint32Array(256);
	for (let n = 0; n < 256; n++) {
		let c = n;
		for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
		table[n] = c >>> 0;
	}
	return table;
})();

export function crc32(bytes: Uint8Array, crc = 0): number {
	let c = ~crc >>> 0;
	for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8);
	return ~c >>> 0;
}

export function adler32(bytes: Uint8Array): number {
	let a = 1;
	let b = 0;
	let i = 0;
	while (i < bytes.length) {
		// 3800 bytes keep both sums below 2^31 before the modulo.
		const end = Math.min(i + 3800, bytes.length);
		for (; i < end; i++) {
			a += bytes[i]!;
			b += a;
		}
		a %= ADLER_MOD;
		b %= ADLER_MOD;
	}
	return ((b << 16) | a) >>> 0;
}

/** The Adler-32 of two pieces laid end to end, from the pieces' own sums. */
export function adler32Combine(first: number, second: number, secondLength: number): number {
	const rem = secondLength % ADLER_MOD;
	let a = first & 0xffff;
	let b = (rem * a) % ADLER_MOD;
	a += (second & 0xffff) + ADLER_MOD - 1;
	b += (first >>> 16) + (second >>> 16) + ADLER_MOD - rem;
	a %= ADLER_MOD;
	b %= ADLER_MOD;
	return ((b << 16) | a) >>> 0;
}

function chunk(type: string, data: Uint8Array): Buffer {
	const out = Buffer.allocUnsafe(12 + data.length);
	out.writeUInt32BE(data.length, 0);
	out.write(type, 4, 'latin1');
	out.set(data, 8);
	out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
	return out;
}

interface Band {
	deflated: Buffer;
	adler: number;
	length: number;
}

/**
 * An RGB picture of fixed size whose raw scanlines live in `raw`. Change
 * pixels in `raw`, call `touchRows` for the rows that changed, then `encode`.
 */
export class BandedPng {
	readonly width: number;
	readonly height: number;
	readonly stride: number;
	readonly bandRows: number;
	/** Raw scanlines: per row one filter byte (always 0) and width × 3 bytes of RGB. */
	readonly raw: Buffer;
	private readonly bands: (Band | null)[];
	private readonly level: number;
	private readonly header: Buffer;

	constructor(width: number, height: number, options: { bandRows?: number; level?: number } = {}) {
		if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
			throw new RangeError(`bad picture size ${width}x${height}`);
		}
		this.width = width;
		this.height = height;
		this.stride = 1 + width * 3;
		this.bandRows = options.bandRows ?? 16;
		this.level = options.level ?? 1;
		this.raw = Buffer.alloc(this.stride * height);
		this.bands = new Array<Band | null>(Math.ceil(height / this.bandRows)).fill(null);
		const ihdr = Buffer.alloc(13);
		ihdr.writeUInt32BE(width, 0);
		ihdr.writeUInt32BE(height, 4);
		ihdr[8] = 8; // bit depth
		ihdr[9] = 2; // colour type: RGB
		// compression 0, filter method 0, no interlace
		this.header = Buffer.concat([SIGNATURE, chunk('IHDR', ihdr)]);
	}

	get bandCount(): number {
		return this.bands.length;
	}

	/** Marks rows [top, bottom) as changed. */
	touchRows(top: number, bottom: number): void {
		const first = Math.max(0, Math.floor(top / this.bandRows));
		const last = Math.min(this.bands.length - 1, Math.floor((bottom - 1) / this.bandRows));
		for (let i = first; i <= last; i++) this.bands[i] = null;
	}

	touchAll(): void {
		this.bands.fill(null);
	}

	/** The rows [top, bottom) covered by band `index`. */
	bandSpan(index: number): [number, number] {
		const top = index * this.bandRows;
		return [top, Math.min(this.height, top + this.bandRows)];
	}

	isBandFresh(index: number): boolean {
		return this.bands[index] !== null;
	}

	/** Compresses the changed bands and returns the whole PNG file. */
	encode(): Buffer {
		const parts: Buffer[] = [ZLIB_HEADER];
		let adler = 1;
		for (let i = 0; i < this.bands.length; i++) {
			let band = this.bands[i];
			if (!band) {
				const [top, bottom] = this.bandSpan(i);
				const bytes = this.raw.subarray(top * this.stride, bottom * this.stride);
				for (let y = 0; y < bottom - top; y++) bytes[y * this.stride] = 0;
				band = {
					deflated: deflateRawSync(bytes, { level: this.level, finishFlush: constants.Z_SYNC_FLUSH }),
					adler: adler32(bytes),
					length: bytes.length
				};
				this.bands[i] = band;
			}
			parts.push(band.deflated);
			adler = adler32Combine(adler, band.adler, band.length);
		}
		parts.push(FINAL_BLOCK);
		const trailer = Buffer.alloc(4);
		trailer.writeUInt32BE(adler, 0);
		parts.push(trailer);
		return Buffer.concat([this.header, chunk('IDAT', Buffer.concat(parts)), chunk('IEND', Buffer.alloc(0))]);
	}
}

/** One-shot PNG of an RGB buffer (width × height × 3 bytes, rows top to bottom). */
export function encodeRgbPng(width: number, height: number, rgb: Uint8Array): Buffer {
	const png = new BandedPng(width, height, { bandRows: 64, level: 6 });
	const rowBytes = width * 3;
	for (let y = 0; y < height; y++) {
		png.raw.set(rgb.subarray(y * rowBytes, (y + 1) * rowBytes), y * png.stride + 1);
	}
	return png.encode();
}
