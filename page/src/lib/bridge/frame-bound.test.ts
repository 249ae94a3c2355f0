import { afterEach, describe, expect, it, vi } from 'vitest';
import { declaredSize, exceedsPixelBound, OversizeLog } from './frame-bound';

const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u16 = (n: number) => [(n >> 8) & 255, n & 255];
const text = (s: string) => [...s].map((c) => c.charCodeAt(0));
const base64 = (bytes: number[]) => Buffer.from(bytes).toString('base64');

/** The start of a PNG up to its header chunk, as a daemon would send it (the rest does not matter here). */
const png = (width: number, height: number) =>
	[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...u32(13), ...text('IHDR'), ...u32(width), ...u32(height), 8, 6, 0, 0, 0];

/** A JPEG whose frame start follows an application segment of `padding` bytes. */
const jpeg = (width: number, height: number, padding = 16) => [
	0xff, 0xd8,
	0xff, 0xe1, ...u16(padding + 2), ...new Array<number>(padding).fill(0),
	0xff, 0xc0, ...u16(17), 8, ...u16(height), ...u16(width), 3, 0, 0, 0, 0, 0, 0, 0, 0, 0
];

const gif = (width: number, height: number) => [...text('GIF89a'), width & 255, width >> 8, height & 255, height >> 8, 0, 0, 0];

describe('the pixel bound, read from the header before any decoding', () => {
	// [case, bytes, declared size, refused]
	const cases: [string, number[], { width: number; height: number } | undefined, boolean][] = [
		['a phone screen png', png(1080, 2400), { width: 1080, height: 2400 }, false],
		['a png of exactly 8K × 8K', png(8192, 8192), { width: 8192, height: 8192 }, false],
		['a png one row over 8K × 8K', png(8192, 8193), { width: 8192, height: 8193 }, true],
		['a png declaring 20000 × 20000', png(20000, 20000), { width: 20000, height: 20000 }, true],
		['a narrow png within the area though wider than 8K', png(60000, 100), { width: 60000, height: 100 }, false],
		['a png declaring 2³¹ × 1 and more rows', png(0x7fffffff, 64), { width: 0x7fffffff, height: 64 }, true],
		['a jpeg declaring 65535 × 65535', jpeg(65535, 65535), { width: 65535, height: 65535 }, true],
		['a jpeg whose frame start lies past a 60 KB segment', jpeg(30000, 30000, 60_000), { width: 30000, height: 30000 }, true],
		['a 4K jpeg', jpeg(3840, 2160), { width: 3840, height: 2160 }, false],
		['a gif declaring 65535 × 65535', gif(65535, 65535), { width: 65535, height: 65535 }, true],
		['an svg, which names no size in bytes the deck reads', text('<svg xmlns="http://www.w3.org/2000/svg" width="99999" height="99999"/>'), undefined, false],
		['a png cut before its size', png(20000, 20000).slice(0, 18), undefined, false],
		['nothing at all', [], undefined, false]
	];

	it.each(cases)('%s', (_case, bytes, size, refused) => {
		const declared = declaredSize(base64(bytes));
		expect(declared).toEqual(size);
		expect(exceedsPixelBound(declared)).toBe(refused);
	});
});

describe('OversizeLog', () => {
	afterEach(() => vi.restoreAllMocks());

	it('says so once per device, naming the device and the declared size', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const log = new OversizeLog();
		for (const device of ['sim-1', 'sim-1', 'web-2', 'sim-1']) log.note(device, { width: 20000, height: 20000 });
		expect(warn.mock.calls.map(([line]) => line)).toEqual([
			'[deck] frames of sim-1 declare 20000×20000 pixels, more than the 8192×8192 a tile decodes; they show as unreadable frames',
			'[deck] frames of web-2 declare 20000×20000 pixels, more than the 8192×8192 a tile decodes; they show as unreadable frames'
		]);
	});
});
