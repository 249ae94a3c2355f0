// What the telemetry stream makes of the action log: the category of an
// action, the filter, and everything a log row shows (time, kind chip,
// whether it opens, and what it shows when open). Plain functions over the
// bridge's records, which arrive unchecked: every member may be missing or of
// the wrong type, and nothing here may throw on that.

import { imageDataUrl } from '$lib/bridge/image-url';
import { actionCategory, type ActionCategory, type ActionLogEntry } from '$lib/bridge/protocol';

export { actionCategory, type ActionCategory };

export type TelemetryFilter = 'all' | 'driving' | 'context';

/** The filter buttons, in the order they are shown. */
export const TELEMETRY_FILTERS: readonly TelemetryFilter[] = ['all', 'driving', 'context'];

/** The category of a logged entry, or null when it carries no action to classify. */
export function entryCategory(entry: ActionLogEntry): ActionCategory | null {
	const type = member(entry?.action, 'type');
	return typeof type === 'string' ? actionCategory(type) : null;
}

/** The entries shown under a filter, in log order; control actions only under "all". */
export function filterLog(log: readonly ActionLogEntry[], filter: TelemetryFilter): ActionLogEntry[] {
	if (filter === 'all') return [...log];
	return log.filter((entry) => entryCategory(entry) === filter);
}

/**
 * Pairs each item with a key for a keyed list. Ids are unique where the
 * bridge is well behaved; a repeated or missing id would otherwise make two
 * rows share a key, so later repeats get a suffix instead of breaking the list.
 */
export function withUniqueKeys<T>(items: readonly T[], idOf: (item: T) => unknown): { key: string; item: T }[] {
	const seen = new Map<string, number>();
	return items.map((item) => {
		const id = String(idOf(item));
		const n = seen.get(id) ?? 0;
		seen.set(id, n + 1);
		return { key: n === 0 ? id : `${id}\u0000${n}`, item };
	});
}

const two = (n: number) => String(n).padStart(2, '0');

/**
 * The local time of day of `at` (epoch milliseconds or an ISO 8601 text) on a
 * 24-hour clock, "14:05:09"; empty when `at` makes no date.
 */
export function timeText(at: unknown): string {
	if (typeof at !== 'number' && typeof at !== 'string') return '';
	const date = new Date(at);
	if (Number.isNaN(date.getTime())) return '';
	return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** Whether the entry's action succeeded; a missing result counts as a failure. */
export function succeeded(entry: ActionLogEntry): boolean {
	return member(entry?.result, 'ok') === true;
}

/** The text of the kind chip: the result's kind when it succeeded, otherwise "error". */
export function shownKind(entry: ActionLogEntry): string {
	return succeeded(entry) ? text(member(entry.result, 'kind')) : 'error';
}

const OPENING_KINDS = new Set(['image', 'tree', 'layout', 'tokens', 'comparison']);

/** A row opens when its action failed or its result carries something to look at. */
export function isExpandable(entry: ActionLogEntry): boolean {
	if (!succeeded(entry)) return true;
	const kind = member(entry.result, 'kind');
	return typeof kind === 'string' && OPENING_KINDS.has(kind);
}

/** The colour of a row's border and dot: red on failure, else the category's. */
export type RowTone = 'red' | 'cyan' | 'green' | 'grey' | 'none';

export function rowTone(entry: ActionLogEntry): RowTone {
	if (!succeeded(entry)) return 'red';
	switch (entryCategory(entry)) {
		case 'context':
			return 'cyan';
		case 'driving':
			return 'green';
		case 'control':
			return 'grey';
		default:
			return 'none';
	}
}

export type ChipTone = 'red' | 'cyan' | 'grey';

export function kindChipTone(entry: ActionLogEntry): ChipTone {
	if (!succeeded(entry)) return 'red';
	return member(entry.result, 'kind') === 'image' ? 'cyan' : 'grey';
}

/** The duration as shown: the milliseconds followed by "ms", or "ms" alone when missing. */
export function durationText(entry: ActionLogEntry): string {
	return `${numberText(member(entry, 'durationMs'))}ms`;
}

/** What an open row shows below its head. */
export type RowDetail =
	| { kind: 'none' }
	| { kind: 'image'; src: string }
	| { kind: 'tree'; meta: string; text: string }
	| { kind: 'layout'; meta: string; json: string }
	| { kind: 'json'; json: string }
	| { kind: 'error'; text: string };

export function rowDetail(entry: ActionLogEntry): RowDetail {
	const result = entry?.result as unknown;
	if (!succeeded(entry)) return { kind: 'error', text: errorText(member(result, 'error')) };
	switch (member(result, 'kind')) {
		case 'image': {
			const image = member(result, 'image');
			if (member(image, 'unchanged') === true) return { kind: 'none' };
			const src = imageDataUrl(image);
			return src === null ? { kind: 'none' } : { kind: 'image', src };
		}
		case 'tree': {
			const tree = member(result, 'tree');
			const meta = `${text(member(tree, 'mode'))} tree · ${numberText(member(tree, 'nodeCount'))} nodes`;
			return { kind: 'tree', meta, text: text(member(tree, 'text')) };
		}
		case 'layout': {
			const layout = member(result, 'layout');
			return { kind: 'layout', meta: text(member(layout, 'summary')), json: indentedJson(layout) };
		}
		case 'tokens':
			return { kind: 'json', json: indentedJson(member(member(result, 'tokens'), 'tokens')) };
		case 'comparison':
			return { kind: 'json', json: indentedJson(member(result, 'comparison')) };
		default:
			return { kind: 'none' };
	}
}

/** "⚠ CODE: message", with " — reason" when a reason is given. */
export function errorText(error: unknown): string {
	const reason = text(member(error, 'reason'));
	const head = `⚠ ${text(member(error, 'code'))}: ${text(member(error, 'message'))}`;
	return reason === '' ? head : `${head} — ${reason}`;
}

/** JSON indented by two spaces; empty for what JSON cannot hold. */
export function indentedJson(value: unknown): string {
	try {
		return JSON.stringify(value, null, 2) ?? '';
	} catch {
		return '';
	}
}

/** A text member as shown; anything else shows as empty. */
function text(value: unknown): string {
	return typeof value === 'string' ? value : numberText(value);
}

/** A number member as shown; anything else shows as empty. */
function numberText(value: unknown): string {
	return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function member(value: unknown, name: string): unknown {
	return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}
