// Measures what frames cost: N devices at a given size, each asked for a
// frame every 1500 ms while the agent drives them, on simulated time.
// Usage: node --import ./src/register.mjs scripts/frame-cost.ts [devices] [WxH]

import { createDevices } from '../src/devices.ts';
import { SCRIPT } from '../src/actions.ts';
import { createRandom } from '../src/random.ts';

const count = Number(process.argv[2] ?? 16);
const [width, height] = (process.argv[3] ?? '1280x720').split('x').map(Number) as [number, number];
const devices = createDevices(count, { width, height });
const random = createRandom(1);
const ctx = { random, shots: new Map<string, number>() };

let t = Date.UTC(2025, 0, 1, 9, 0, 0);
let start = performance.now();
for (const d of devices) d.screen.frame(t);
const first = (performance.now() - start) / count;

const rounds = 40;
let frames = 0;
let bytes = 0;
let encodeMs = 0;
let step = 0;
for (let round = 0; round < rounds; round++) {
	t += 1500;
	// One action per round: a little busier than the agent's default of one every 2500 ms.
	SCRIPT[step % SCRIPT.length]!(devices[step % count]!, ctx)?.perform(t);
	step++;
	start = performance.now();
	for (const d of devices) {
		bytes += d.screen.frame(t).base64.length;
		frames++;
	}
	encodeMs += performance.now() - start;
}
const per = encodeMs / frames;
console.log(`${count} devices at ${width}x${height}`);
console.log(`first frame (whole picture): ${first.toFixed(2)} ms`);
console.log(`later frames: ${per.toFixed(2)} ms each, ${(bytes / frames / 1024).toFixed(0)} KiB of base64 each`);
console.log(`one core busy ${((per * count) / 1500 * 100).toFixed(1)} % for ${count} frames every 1500 ms`);
