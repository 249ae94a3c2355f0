// How alive a tile's picture is: live while frames come, stale when the
// device has sent none for three capture periods while the link is up,
// offline while the link is down; and the figures its footer shows. Pure:
// "now" is given, no timers here.

import { CAPTURE_INTERVAL_MS } from '$lib/bridge/bridge.svelte';
import { framesInLastMinute, medianRoundTrip, type FrameTimes } from '$lib/bridge/frame-times';

/** A device that sent no frame for this long while the link is up is stale. */
export const STALE_AFTER_MS = 3 * CAPTURE_INTERVAL_MS;

export type HealthState = 'live' | 'stale' | 'offline';

export interface TileHealth {
	state: HealthState;
	/** What the live dot says: "live", "stale · 7 s" or "offline". */
	label: string;
	/** How old the newest frame is; how long the tile has waited when none came. */
	ageMs?: number;
	framesPerMinute: number;
	/** The median round trip from a request to its frame, once one was answered. */
	roundTripMs?: number;
}

const seconds = (ms: number) => Math.floor(ms / 1000);

export function tileHealth(times: FrameTimes | undefined, linkUp: boolean, now: number): TileHealth {
	const framesPerMinute = times === undefined ? 0 : framesInLastMinute(times, now);
	const roundTripMs = times === undefined ? undefined : medianRoundTrip(times);
	const ageMs = times === undefined ? undefined : Math.max(0, now - (times.newest ?? times.since));
	const figures = { ageMs, framesPerMinute, roundTripMs };
	if (!linkUp) return { state: 'offline', label: 'offline', ...figures };
	// The stale clock starts again when the link comes up: frames cannot
	// arrive while it is down.
	const quietFor = times === undefined ? 0 : now - Math.max(times.newest ?? times.since, times.since);
	if (quietFor >= STALE_AFTER_MS && ageMs !== undefined) {
		return { state: 'stale', label: `stale · ${seconds(ageMs)} s`, ...figures };
	}
	return { state: 'live', label: 'live', ...figures };
}

/** The footer's figures: "1 s · 40/min · 120 ms", with a dash for what is not known yet. */
export function healthFigures(health: TileHealth): string {
	const age = health.ageMs === undefined ? '—' : `${seconds(health.ageMs)} s`;
	const roundTrip = health.roundTripMs === undefined ? '—' : `${Math.round(health.roundTripMs)} ms`;
	return `${age} · ${health.framesPerMinute}/min · ${roundTrip}`;
}

/** The same figures in words, for the footer's tooltip. */
export function healthDescription(health: TileHealth): string {
	const age = health.ageMs === undefined ? 'no frame yet' : `newest frame ${seconds(health.ageMs)} s old`;
	const roundTrip =
		health.roundTripMs === undefined
			? 'no capture answered yet'
			: `capture round trip ${Math.round(health.roundTripMs)} ms (median of the last 10)`;
	return `${age}; ${health.framesPerMinute} frames in the last minute; ${roundTrip}`;
}
