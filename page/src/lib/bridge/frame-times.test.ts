import { describe, expect, it } from 'vitest';
import {
	frameArrived,
	framesInLastMinute,
	linkOpened,
	medianRoundTrip,
	startedWatching,
	timesForDevices,
	type FrameTimes
} from './frame-times';

/** Frames arriving at the given times, each answering a request sent `asked` ms before (none when undefined). */
function arrivals(times: number[], asked?: number): FrameTimes {
	return times.reduce(
		(held, now) => frameArrived(held, now, asked === undefined ? undefined : now - asked),
		startedWatching(0)
	);
}

describe('frame times', () => {
	it('counts the frames of the last minute only, and keeps the newest beyond it', () => {
		const times = arrivals([1_000, 30_000, 61_000, 61_500]);
		expect(times.newest).toBe(61_500);
		// 1 000 fell out of the window when 61 000 arrived.
		expect(times.arrivals).toEqual([30_000, 61_000, 61_500]);
		expect(framesInLastMinute(times, 61_500)).toBe(3);
		expect(framesInLastMinute(times, 90_000)).toBe(2);
		expect(framesInLastMinute(times, 200_000)).toBe(0);
		// A clock that ticked just before the newest frame still counts it.
		expect(framesInLastMinute(times, 61_000)).toBe(3);
	});

	it.each([
		['no answered request', [], undefined],
		['one', [120], 120],
		['an odd count', [300, 100, 200], 200],
		['an even count', [100, 400, 200, 300], 250]
	])('gives the median round trip of %s', (_, trips, median) => {
		const times = { ...startedWatching(0), roundTrips: trips };
		expect(medianRoundTrip(times)).toBe(median);
	});

	it('keeps the last ten round trips, and a frame nobody asked for adds none', () => {
		let times = startedWatching(0);
		for (let index = 1; index <= 12; index += 1) times = frameArrived(times, index * 1000, index * 1000 - index);
		expect(times.roundTrips).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
		const unasked = frameArrived(times, 20_000);
		expect(unasked.roundTrips).toBe(times.roundTrips);
		// A request "sent" after its frame (a clock that went back) is no round trip.
		expect(frameArrived(times, 20_000, 25_000).roundTrips).toBe(times.roundTrips);
	});

	it('never alters the record it was given', () => {
		const before = arrivals([1_000, 2_000], 50);
		const copy = structuredClone(before);
		frameArrived(before, 3_000, 2_900);
		expect(before).toEqual(copy);
	});

	it('follows the device list: kept, started, dropped, and the same map when nothing changed', () => {
		const held = arrivals([5_000]);
		const times = new Map([['a', held], ['gone', held]]);
		const next = timesForDevices(times, ['a', 'new'], 9_000);
		expect([...next.keys()]).toEqual(['a', 'new']);
		expect(next.get('a')).toBe(held);
		expect(next.get('new')).toEqual(startedWatching(9_000));
		expect(timesForDevices(next, ['new', 'a'], 10_000)).toBe(next);
		expect(times.has('gone')).toBe(true);
	});

	it('restarts the wait when a link opens, keeping frames and round trips', () => {
		const held = arrivals([5_000], 40);
		const opened = linkOpened(new Map([['a', held]]), 9_000).get('a');
		expect(opened).toEqual({ ...held, since: 9_000 });
	});
});
