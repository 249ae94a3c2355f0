// A PNG of random RGB pixels stored without compression: as large as its
// pixels (about w × h × 3 bytes), which no encoder can shrink. The browser
// test and the frame-size bench send such pictures to the deck.
import { randomBytes } from 'node:crypto';
import { crc32, deflateSync } from 'node:zlib';

/** @param {number} width @param {number} height @returns {Buffer} */
export function noisePng(width, height) {
	const stride = 1 + width * 3;
	const raw = randomBytes(stride * height);
	for (let y = 0; y < height; y++) raw[y * stride] = 0; // filter: none
	const chunk = (type, data) => {
		const head = Buffer.alloc(8);
		head.writeUInt32BE(data.length, 0);
		head.write(type, 4, 'latin1');
		const crc = Buffer.alloc(4);
		crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
		return Buffer.concat([head, data, crc]);
	};
	const ihdr = Buffer.alloc(13);
	ihdr.writeUInt32BE(width, 0);
	ihdr.writeUInt32BE(height, 4);
	ihdr[8] = 8; // bits per channel
	ihdr[9] = 2; // RGB
	return Buffer.concat([
		Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
		chunk('IHDR', ihdr),
		chunk('IDAT', deflateSync(raw, { level: 0 })),
		chunk('IEND', Buffer.alloc(0))
	]);
}
