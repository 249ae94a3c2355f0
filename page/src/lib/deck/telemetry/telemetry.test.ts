import { describe, expect, it } from 'vitest';
import type { ActionLogEntry, ActionResult } from '$lib/bridge/protocol';
import {
	actionCategory,
	durationText,
	entryCategory,
	errorText,
	filterLog,
	isExpandable,
	kindChipTone,
	rowDetail,
	rowTone,
	shownKind,
	timeText,
	withUniqueKeys,
	type TelemetryFilter
} from './telemetry';

function entry(id: string, type: string, result: ActionResult = { ok: true, kind: 'ack' }): ActionLogEntry {
	return {
		id,
		at: 0,
		action: { type, device: 'pixel-7' },
		result,
		gated: false,
		summary: `${type} on pixel-7`,
		durationMs: 12
	};
}

/** Bridge data arrives unchecked; this is how a malformed record reaches the page. */
const loose = (value: unknown) => value as ActionLogEntry;

describe('actionCategory', () => {
	it.each([
		['screenshot', 'context'],
		['getUiTree', 'context'],
		['getLayout', 'context'],
		['getDesignTokens', 'context'],
		['waitFor', 'control'],
		['tap', 'driving'],
		['typeText', 'driving'],
		['Screenshot', 'driving'],
		['', 'driving']
	])('%j is %s', (type, category) => {
		expect(actionCategory(type)).toBe(category);
	});

	it('leaves an entry without an action unclassified', () => {
		expect(entryCategory(loose({ id: 'x' }))).toBeNull();
		expect(entryCategory(loose({ id: 'x', action: { device: 'd' } }))).toBeNull();
	});
});

describe('filterLog', () => {
	const log = [
		entry('1', 'tap'),
		entry('2', 'screenshot'),
		entry('3', 'waitFor'),
		entry('4', 'getUiTree'),
		entry('5', 'swipe'),
		loose({ id: '6' })
	];

	it.each<[TelemetryFilter, string[]]>([
		['all', ['1', '2', '3', '4', '5', '6']],
		['driving', ['1', '5']],
		['context', ['2', '4']]
	])('%s keeps %j in log order', (filter, ids) => {
		expect(filterLog(log, filter).map((e) => e.id)).toEqual(ids);
	});
});

describe('timeText', () => {
	const local = new Date(2024, 2, 9, 14, 5, 9);

	it.each<[string, unknown, string]>([
		['epoch milliseconds', local.getTime(), '14:05:09'],
		['an ISO text in local time', '2024-03-09T14:05:09', '14:05:09'],
		['an ISO text with an offset', local.toISOString(), '14:05:09'],
		['midnight on the 24-hour clock', new Date(2024, 0, 1, 0, 0, 7).getTime(), '00:00:07'],
		['late evening', new Date(2024, 0, 1, 23, 59, 59).getTime(), '23:59:59'],
		['a text that makes no date', 'yesterday-ish', ''],
		['a number out of range', 9e15, ''],
		['a missing value', undefined, ''],
		['null', null, ''],
		['an object', { at: 1 }, '']
	])('%s', (_, at, expected) => {
		expect(timeText(at)).toBe(expected);
	});
});

describe('row head', () => {
	const failed: ActionResult = { ok: false, error: { code: 'E_TIMEOUT', message: 'no answer' } };

	it.each<[string, ActionLogEntry, string, boolean, string, string]>([
		// name, entry, shown kind, expandable, row tone, chip tone
		['an ack', entry('a', 'tap'), 'ack', false, 'green', 'grey'],
		['an image', entry('b', 'screenshot', { ok: true, kind: 'image', image: { format: 'png', base64: 'iVBO' } }), 'image', true, 'cyan', 'cyan'],
		['an unchanged image', entry('c', 'screenshot', { ok: true, kind: 'image', image: { format: 'png', base64: '', unchanged: true } }), 'image', true, 'cyan', 'cyan'],
		['a tree', entry('d', 'getUiTree', { ok: true, kind: 'tree', tree: { mode: 'a11y', nodeCount: 3, text: 'x' } }), 'tree', true, 'cyan', 'grey'],
		['a layout', entry('e', 'getLayout', { ok: true, kind: 'layout', layout: { summary: 's' } }), 'layout', true, 'cyan', 'grey'],
		['tokens', entry('f', 'getDesignTokens', { ok: true, kind: 'tokens', tokens: { tokens: {} } }), 'tokens', true, 'cyan', 'grey'],
		['a comparison', entry('g', 'compare', { ok: true, kind: 'comparison', comparison: {} }), 'comparison', true, 'green', 'grey'],
		['an unknown kind', entry('h', 'waitFor', { ok: true, kind: 'waited' }), 'waited', false, 'grey', 'grey'],
		['a failed tap', entry('i', 'tap', failed), 'error', true, 'red', 'red'],
		['a failed wait', entry('j', 'waitFor', failed), 'error', true, 'red', 'red'],
		['a failed screenshot', entry('k', 'screenshot', failed), 'error', true, 'red', 'red'],
		['a result without ok', loose({ ...entry('l', 'tap'), result: { kind: 'ack' } }), 'error', true, 'red', 'red'],
		['no result at all', loose({ ...entry('m', 'tap'), result: undefined }), 'error', true, 'red', 'red'],
		['no action', loose({ ...entry('n', 'tap'), action: undefined }), 'ack', false, 'none', 'grey']
	])('%s', (_, e, kind, expandable, tone, chip) => {
		expect(shownKind(e)).toBe(kind);
		expect(isExpandable(e)).toBe(expandable);
		expect(rowTone(e)).toBe(tone);
		expect(kindChipTone(e)).toBe(chip);
	});

	it('shows "ms" alone without a duration', () => {
		expect(durationText(entry('a', 'tap'))).toBe('12ms');
		expect(durationText(loose({ id: 'a' }))).toBe('ms');
		expect(durationText(loose({ id: 'a', durationMs: 'slow' }))).toBe('ms');
	});

	it('keys repeated and missing ids apart', () => {
		const keys = withUniqueKeys(
			[{ id: 'a' }, { id: 'b' }, { id: 'a' }, {}, {}],
			(item: { id?: string }) => item.id
		).map((k) => k.key);
		expect(new Set(keys).size).toBe(5);
		expect(keys.slice(0, 2)).toEqual(['a', 'b']);
	});
});

describe('rowDetail', () => {
	const ok = (result: Record<string, unknown>) => loose({ ...entry('x', 'screenshot'), result: { ok: true, ...result } });

	it('shows a picture as a data URL of its format', () => {
		expect(rowDetail(ok({ kind: 'image', image: { format: 'jpeg', base64: 'AAEC/+8=' } }))).toEqual({
			kind: 'image',
			src: 'data:image/jpeg;base64,AAEC/+8='
		});
	});

	it.each([
		['unchanged', { format: 'png', base64: 'AAAA', unchanged: true }],
		['no image', undefined],
		['a format that reshapes the URL', { format: 'png;charset=utf-8,<svg', base64: 'AAAA' }],
		['data outside Base64', { format: 'png', base64: 'AA"><script>' }],
		['no data', { format: 'png' }]
	])('shows no picture for %s', (_, image) => {
		expect(rowDetail(ok({ kind: 'image', image }))).toEqual({ kind: 'none' });
	});

	it('shows a tree with its mode and node count', () => {
		expect(rowDetail(ok({ kind: 'tree', tree: { mode: 'semantics', nodeCount: 42, text: 'Root\n  Button' } }))).toEqual({
			kind: 'tree',
			meta: 'semantics tree · 42 nodes',
			text: 'Root\n  Button'
		});
		expect(rowDetail(ok({ kind: 'tree', tree: { mode: 'a11y' } }))).toEqual({
			kind: 'tree',
			meta: 'a11y tree · ' + ' nodes',
			text: ''
		});
		expect(rowDetail(ok({ kind: 'tree' }))).toEqual({ kind: 'tree', meta: ' tree ·  nodes', text: '' });
	});

	it('shows the whole layout, the inner tokens and the comparison as indented JSON', () => {
		const layout = { summary: '3 overflows', boxes: [{ w: 1 }] };
		expect(rowDetail(ok({ kind: 'layout', layout }))).toEqual({
			kind: 'layout',
			meta: '3 overflows',
			json: JSON.stringify(layout, null, 2)
		});
		expect(rowDetail(ok({ kind: 'tokens', tokens: { source: 'theme', tokens: { primary: '#fff' } } }))).toEqual({
			kind: 'json',
			json: '{\n  "primary": "#fff"\n}'
		});
		expect(rowDetail(ok({ kind: 'comparison', comparison: { diff: 0.02 } }))).toEqual({
			kind: 'json',
			json: '{\n  "diff": 0.02\n}'
		});
		expect(rowDetail(ok({ kind: 'tokens', tokens: {} }))).toEqual({ kind: 'json', json: '' });
	});

	it('has nothing to show for an ack', () => {
		expect(rowDetail(entry('a', 'tap'))).toEqual({ kind: 'none' });
	});

	it.each<[string, unknown, string]>([
		['code, message and reason', { code: 'E_DENIED', message: 'not cleared', reason: 'denied in cockpit' }, '⚠ E_DENIED: not cleared — denied in cockpit'],
		['no reason', { code: 'E_TIMEOUT', message: 'no answer' }, '⚠ E_TIMEOUT: no answer'],
		['an empty reason', { code: 'E_TIMEOUT', message: 'no answer', reason: '' }, '⚠ E_TIMEOUT: no answer'],
		['no error at all', undefined, '⚠ : ']
	])('writes an error with %s', (_, error, text) => {
		expect(errorText(error)).toBe(text);
		expect(rowDetail(loose({ ...entry('x', 'tap'), result: { ok: false, error } }))).toEqual({ kind: 'error', text });
	});
});
