import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { base64Bytes, fitInside, imageSize } from './frame-decoding';

const bytes = (...parts: (number[] | string)[]) =>
	new Uint8Array(parts.flatMap((part) => (typeof part === 'string' ? [...part].map((c) => c.charCodeAt(0)) : part)));

// Headers as the formats lay them out, cut after the part that names the size.
const jpeg = bytes(
	[0xff, 0xd8],
	[0xff, 0xe0, 0x00, 0x10], 'JFIF', [0, 1, 1, 0, 0, 1, 0, 1, 0, 0],
	[0xff, 0xc4, 0x00, 0x04, 0x00, 0x00], // a table segment that is not a frame start
	[0xff, 0xc2, 0x00, 0x11, 0x08, 0x02, 0xd0, 0x05, 0x00, 0x03]
);
const webpLossless = bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8L', [0, 0, 0, 0, 0x2f], [0x7f, 0xc2, 0xcc, 0x00], [0, 0, 0, 0, 0]);
const webpExtended = bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8X', [10, 0, 0, 0], [0, 0, 0, 0], [0xff, 0x04, 0x00], [0x7f, 0x08, 0x00], [0, 0]);

describe('imageSize', () => {
	it.each([
		['png (the 32 px icon)', new Uint8Array(readFileSync(resolve(import.meta.dirname, '../../../../icons/32x32.png'))), { width: 32, height: 32 }],
		['progressive jpeg after other segments', jpeg, { width: 1280, height: 720 }],
		['gif', bytes('GIF89a', [0x90, 0x01, 0x2c, 0x01]), { width: 400, height: 300 }],
		['lossless webp', webpLossless, { width: 640, height: 820 }],
		['extended webp', webpExtended, { width: 1280, height: 2176 }],
		['svg (no header size)', bytes('<svg xmlns="http://www.w3.org/2000/svg"/>'), undefined],
		['a png cut short', bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a]), undefined],
		['a jpeg that ends before its frame start', jpeg.subarray(0, 24), undefined],
		['a png that claims 0 × 0', bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13], 'IHDR', [0, 0, 0, 0, 0, 0, 0, 0]), undefined],
		['nothing', new Uint8Array(), undefined]
	])('%s', (_, data, size) => {
		expect(imageSize(data)).toEqual(size);
	});
});

describe('fitInside', () => {
	it.each([
		['a landscape frame in a portrait tile scales to the width', { width: 1280, height: 720 }, { width: 330, height: 700 }, { width: 330, height: 186 }],
		['a portrait frame in a wide tile scales to the height', { width: 1080, height: 2400 }, { width: 900, height: 600 }, { width: 270, height: 600 }],
		['a small frame is never scaled up', { width: 200, height: 100 }, { width: 800, height: 800 }, { width: 200, height: 100 }],
		['a sliver keeps at least one pixel', { width: 10_000, height: 10 }, { width: 100, height: 100 }, { width: 100, height: 1 }],
		['an empty screen keeps the frame as it is', { width: 640, height: 480 }, { width: 0, height: 300 }, { width: 640, height: 480 }]
	])('%s', (_, natural, box, fitted) => {
		expect(fitInside(natural, box)).toEqual(fitted);
	});
});

describe('base64Bytes', () => {
	it('reads padded, unpadded and wrapped text, skipping what is not base64', () => {
		const hello = [...'hello'].map((c) => c.charCodeAt(0));
		for (const text of ['aGVsbG8=', 'aGVsbG8', 'aGVs\nbG8=', 'aGV*sbG8=']) {
			expect([...base64Bytes(text)], text).toEqual(hello);
		}
		expect(base64Bytes('')).toHaveLength(0);
	});
});
