// A PNG reader for tests, independent of the daemon's writer: checks the
// signature and every chunk's CRC (with zlib's), inflates (which checks the
// Adler-32) and undoes all five row filters.

import { crc32 as zlibCrc32, inflateSync } from 'node:zlib';

export interface DecodedPng {
	width: number;
	height: number;
	/** Tightly packed RGB rows. */
	rgb: Buffer;
}

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

export function decodePng(file: Buffer): DecodedPng {
	if (!file.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG signature');
	let at = 8;
	let width = 0;
	let height = 0;
	const idat: Buffer[] = [];
	let ended = false;
	while (at < file.length) {
		const length = file.readUInt32BE(at);
		const type = file.toString('latin1', at + 4, at + 8);
		const data = file.subarray(at + 8, at + 8 + length);
		const crc = file.readUInt32BE(at + 8 + length);
		if (zlibCrc32(file.subarray(at + 4, at + 8 + length)) !== crc) throw new Error(`bad CRC in ${type}`);
		if (type === 'IHDR') {
			width = data.readUInt32BE(0);
			height = data.readUInt32BE(4);
			if (data[8] !== 8 || data[9] !== 2 || data[12] !== 0) throw new Error('expected 8-bit RGB, not interlaced');
		} else if (type === 'IDAT') idat.push(data);
		else if (type === 'IEND') {
			ended = true;
			at += 12 + length;
			break;
		}
		at += 12 + length;
	}
	if (!ended || at !== file.length) throw new Error('missing IEND or trailing bytes');
	const raw = inflateSync(Buffer.concat(idat));
	const stride = 1 + width * 3;
	if (raw.length !== stride * height) throw new Error(`scanlines hold ${raw.length} bytes, expected ${stride * height}`);
	const rgb = Buffer.alloc(width * height * 3);
	const row = width * 3;
	for (let y = 0; y < height; y++) {
		const filter = raw[y * stride]!;
		for (let x = 0; x < row; x++) {
			const v = raw[y * stride + 1 + x]!;
			const a = x >= 3 ? rgb[y * row + x - 3]! : 0;
			const b = y > 0 ? rgb[(y - 1) * row + x]! : 0;
			const c = x >= 3 && y > 0 ? rgb[(y - 1) * row + x - 3]! : 0;
			let pred = 0;
			if (filter === 1) pred = a;
			else if (filter === 2) pred = b;
			else if (filter === 3) pred = (a + b) >> 1;
			else if (filter === 4) {
				const p = a + b - c;
				const pa = Math.abs(p - a);
				const pb = Math.abs(p - b);
				const pc = Math.abs(p - c);
				pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
			} else if (filter !== 0) throw new Error(`bad filter ${filter}`);
			rgb[y * row + x] = (v + pred) & 0xff;
		}
	}
	return { width, height, rgb };
}

export function decodeBase64Png(base64: string): DecodedPng {
	return decodePng(Buffer.from(base64, 'base64'));
}
