import { describe, expect, it } from 'vitest';
import { frameArrived, startedWatching, type FrameTimes } from '$lib/bridge/frame-times';
import { STALE_AFTER_MS, healthDescription, healthFigures, tileHealth } from './tile-health';

// Watching since 10 s on the page clock; frames at the given times.
function watched(frames: number[], since = 10_000): FrameTimes {
	return frames.reduce((held, now) => frameArrived(held, now, now - 100), startedWatching(since));
}

describe('tile health', () => {
	it('takes three capture periods to go stale', () => expect(STALE_AFTER_MS).toBe(4500));

	it.each<[string, FrameTimes | undefined, boolean, number, string, string]>([
		['a fresh frame', watched([12_000]), true, 13_000, 'live', 'live'],
		['a frame just under the bound', watched([12_000]), true, 12_000 + 4_499, 'live', 'live'],
		['no frame for 4.5 s', watched([12_000]), true, 12_000 + 4_500, 'stale', 'stale · 4 s'],
		['no frame for 7.9 s', watched([12_000]), true, 19_900, 'stale', 'stale · 7 s'],
		['a device listed 3 s ago with no frame yet', watched([]), true, 13_000, 'live', 'live'],
		['a device listed 5 s ago with no frame yet', watched([]), true, 15_000, 'stale', 'stale · 5 s'],
		// After a reconnect the wait starts again, but the label tells the picture's real age.
		['an old frame, the link up again 2 s ago', watched([12_000], 60_000), true, 62_000, 'live', 'live'],
		['an old frame, the link up again 5 s ago', watched([12_000], 60_000), true, 65_000, 'stale', 'stale · 53 s'],
		['the link down with fresh frames', watched([12_000]), false, 12_500, 'offline', 'offline'],
		['the link down with no frames', watched([]), false, 99_000, 'offline', 'offline'],
		['no record at all (not listed yet)', undefined, true, 99_000, 'live', 'live']
	])('%s', (_, times, linkUp, now, state, label) => {
		const health = tileHealth(times, linkUp, now);
		expect(health.state).toBe(state);
		expect(health.label).toBe(label);
	});

	it('shows the age, the rate of the last minute and the median round trip', () => {
		const times = watched([11_000, 12_500, 14_000]);
		const health = tileHealth(times, true, 15_200);
		expect(healthFigures(health)).toBe('1 s · 3/min · 100 ms');
		expect(healthDescription(health)).toBe(
			'newest frame 1 s old; 3 frames in the last minute; capture round trip 100 ms (median of the last 10)'
		);
		const waiting = tileHealth(watched([]), true, 12_000);
		expect(healthFigures(waiting)).toBe('2 s · 0/min · —');
		expect(healthDescription(waiting)).toBe(
			'newest frame 2 s old; 0 frames in the last minute; no capture answered yet'
		);
		expect(healthFigures(tileHealth(undefined, true, 0))).toBe('— · 0/min · —');
	});
});
