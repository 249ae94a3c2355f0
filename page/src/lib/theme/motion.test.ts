import { describe, expect, it } from 'vitest';
import { LARGE_BEAT_MS, MOTION_BEAT_MS, MOTION_PHASES, onBeat, paceFor } from './motion';

describe('the motion beat', () => {
	it.each([
		// box, window width → band (phase) and beat
		[{ left: 0, width: 6, height: 6 }, 1200, 0, MOTION_BEAT_MS],
		[{ left: 1194, width: 6, height: 6 }, 1200, MOTION_PHASES - 1, MOTION_BEAT_MS],
		[{ left: 1300, width: 6, height: 6 }, 1200, MOTION_PHASES - 1, MOTION_BEAT_MS],
		[{ left: -40, width: 6, height: 6 }, 1200, 0, MOTION_BEAT_MS],
		[{ left: 590, width: 20, height: 20 }, 1200, 3, MOTION_BEAT_MS],
		[{ left: 0, width: 300, height: 200 }, 1200, 0, LARGE_BEAT_MS],
		[{ left: 0, width: 6, height: 6 }, 0, 0, MOTION_BEAT_MS]
	])('puts %o in a %d px window in band %d with a beat of %d ms', (box, width, phase, beatMs) => {
		expect(paceFor(box, width)).toEqual({ phase, beatMs });
	});

	it('starts an animation at the latest beat of its phase, never after the time asked', () => {
		const slot = MOTION_BEAT_MS / MOTION_PHASES;
		for (const beatMs of [MOTION_BEAT_MS, LARGE_BEAT_MS]) {
			for (let phase = 0; phase < MOTION_PHASES; phase++) {
				for (const time of [0, 1, slot * phase, slot * phase + 0.5, 999.9, 12345.6]) {
					const start = onBeat(time, phase, beatMs);
					expect(start).toBeLessThanOrEqual(time);
					expect(time - start).toBeLessThan(beatMs);
					// Every start of one phase lies a whole number of beats from the phase's offset.
					const beats = (start - phase * slot) / beatMs;
					expect(Math.abs(beats - Math.round(beats))).toBeLessThan(1e-9);
				}
			}
		}
	});
});
