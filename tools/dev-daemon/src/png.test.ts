// The banded PNG writer against an independent reader: exact pixels back,
// after any mix of changed and unchanged bands.

import { describe, expect, it } from 'vitest';
import { crc32 as zlibCrc32 } from 'node:zlib';
import { randomBytes } from 'node:crypto';
import { BandedPng, adler32, adler32Combine, crc32, encodeRgbPng } from './frames/png.ts';
import { decodePng } from './testing/png-decode.ts';

function pixels(png: BandedPng): Buffer {
	const out = Buffer.alloc(png.width * png.height * 3);
	for (let y = 0; y < png.height; y++) png.raw.copy(out, y * png.width * 3, y * png.stride + 1, (y + 1) * png.stride);
	return out;
}

describe('BandedPng', () => {
	it.each([
		{ width: 1, height: 1, bandRows: 16 },
		{ width: 3, height: 2, bandRows: 1 },
		{ width: 17, height: 33, bandRows: 16 },
		{ width: 64, height: 16, bandRows: 16 },
		{ width: 300, height: 1, bandRows: 4 },
		{ width: 129, height: 200, bandRows: 7 }
	])('$width×$height in bands of $bandRows rows decodes to the exact pixels, before and after partial changes', ({ width, height, bandRows }) => {
		const png = new BandedPng(width, height, { bandRows });
		for (let y = 0; y < height; y++) randomBytes(width * 3).copy(png.raw, y * png.stride + 1);
		png.touchAll();
		let decoded = decodePng(png.encode());
		expect([decoded.width, decoded.height]).toEqual([width, height]);
		expect(decoded.rgb.equals(pixels(png))).toBe(true);

		// Change one row in the middle and one at the end; only their bands are redone.
		for (const y of [Math.floor(height / 2), height - 1]) {
			randomBytes(width * 3).copy(png.raw, y * png.stride + 1);
			png.touchRows(y, y + 1);
		}
		const again = png.encode();
		decoded = decodePng(again);
		expect(decoded.rgb.equals(pixels(png))).toBe(true);
		// Nothing changed since: the same file.
		expect(png.encode().equals(again)).toBe(true);
	});

	it('notices a change that was not announced only once the band is touched', () => {
		const png = new BandedPng(40, 40, { bandRows: 8 });
		png.encode();
		png.raw[20 * png.stride + 1] = 255; // row 20, band 2
		expect(decodePng(png.encode()).rgb[20 * 40 * 3]).toBe(0);
		png.touchRows(20, 21);
		expect(decodePng(png.encode()).rgb[20 * 40 * 3]).toBe(255);
	});

	it('one-shot encoding of packed RGB', () => {
		const rgb = randomBytes(31 * 9 * 3);
		expect(decodePng(encodeRgbPng(31, 9, rgb)).rgb.equals(rgb)).toBe(true);
	});
});

describe('checksums', () => {
	it.each([0, 1, 5, 3800, 3801, 65521, 200_000])('over %i bytes: CRC-32 matches zlib and Adler-32 combines from any split', (n) => {
		const bytes = randomBytes(n);
		expect(crc32(bytes)).toBe(zlibCrc32(bytes));
		const whole = adler32(bytes);
		for (const cut of [0, Math.floor(n / 3), n]) {
			expect(adler32Combine(adler32(bytes.subarray(0, cut)), adler32(bytes.subarray(cut)), n - cut)).toBe(whole);
		}
	});
});
