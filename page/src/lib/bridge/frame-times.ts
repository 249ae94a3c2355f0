// When each device's frames arrived, and how long the daemon took to answer
// the deck's requests for them. Pure: every function takes the page clock
// ("now", in milliseconds) and returns new records, never altering the ones
// it was given. The tiles turn these into their health (tile-health.ts).

/** Frames counted for a tile's rate: those of the last minute. */
export const RATE_WINDOW_MS = 60_000;
/** The round trip shown is the median of this many answered requests. */
export const ROUND_TRIPS_KEPT = 10;

export interface FrameTimes {
	/** Since when the deck has been waiting for this device's frames: its listing on the current link. */
	readonly since: number;
	/** When the newest frame arrived, if one did. */
	readonly newest?: number;
	/** Arrival times of the frames of the last minute, oldest first. */
	readonly arrivals: readonly number[];
	/** The latest round trips from a request to the frame that followed it, oldest first. */
	readonly roundTrips: readonly number[];
}

export function startedWatching(now: number): FrameTimes {
	return { since: now, arrivals: [], roundTrips: [] };
}

/**
 * A frame arrived. `askedAt` is when the oldest request still unanswered was
 * sent, if one was: the round trip is what the person waits from asking to
 * seeing, so requests the daemon let pass count from the first of them.
 */
export function frameArrived(times: FrameTimes, now: number, askedAt?: number): FrameTimes {
	const arrivals = [...times.arrivals.filter((time) => time > now - RATE_WINDOW_MS), now];
	const roundTrips =
		askedAt === undefined || askedAt > now
			? times.roundTrips
			: [...times.roundTrips, now - askedAt].slice(-ROUND_TRIPS_KEPT);
	return { ...times, newest: now, arrivals, roundTrips };
}

/**
 * The frames that arrived within the minute before `now`. A view's clock
 * ticks once a second, so the newest frames may have arrived after its
 * "now": they count too.
 */
export function framesInLastMinute(times: FrameTimes, now: number): number {
	return times.arrivals.filter((time) => time > now - RATE_WINDOW_MS).length;
}

/** The median of the kept round trips (the mean of the middle two for an even count), if any. */
export function medianRoundTrip(times: FrameTimes): number | undefined {
	const sorted = [...times.roundTrips].sort((a, b) => a - b);
	if (sorted.length === 0) return undefined;
	const middle = sorted.length >> 1;
	return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * The times of a new device list: listed devices keep theirs, new ones start
 * waiting now, unlisted ones are dropped. The same map comes back when
 * nothing changes.
 */
export function timesForDevices(
	times: ReadonlyMap<string, FrameTimes>,
	devices: readonly string[],
	now: number
): ReadonlyMap<string, FrameTimes> {
	const listed = new Set(devices);
	const unchanged = times.size === listed.size && devices.every((device) => times.has(device));
	if (unchanged) return times;
	const next = new Map<string, FrameTimes>();
	for (const device of listed) next.set(device, times.get(device) ?? startedWatching(now));
	return next;
}

/** A link came up: every device waits for its frames from now on, keeping what it had. */
export function linkOpened(times: ReadonlyMap<string, FrameTimes>, now: number): ReadonlyMap<string, FrameTimes> {
	const next = new Map<string, FrameTimes>();
	for (const [device, held] of times) next.set(device, { ...held, since: now });
	return next;
}
