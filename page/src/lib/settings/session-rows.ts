// How the settings panel shows a recorded session: its start in the
// person's local time and how long it lasted.

import type { RecordedSession } from '$lib/host/journal';

/** "2027-01-04 21:30" in local time, or the text as it is when it is no time. */
export function startText(session: RecordedSession): string {
	const start = new Date(session.started);
	if (Number.isNaN(start.getTime())) return session.started;
	const pad = (n: number) => String(n).padStart(2, '0');
	return `${start.getFullYear()}-${pad(start.getMonth() + 1)}-${pad(start.getDate())} ${pad(start.getHours())}:${pad(start.getMinutes())}`;
}

/** "4 min", "1 h 5 min", "12 s"; empty when the times do not say. */
export function durationText(session: RecordedSession): string {
	const ms = new Date(session.ended).getTime() - new Date(session.started).getTime();
	if (!Number.isFinite(ms) || ms < 0) return '';
	const seconds = Math.round(ms / 1000);
	if (seconds < 60) return `${seconds} s`;
	const minutes = Math.floor(seconds / 60);
	if (minutes < 60) return `${minutes} min`;
	return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}
