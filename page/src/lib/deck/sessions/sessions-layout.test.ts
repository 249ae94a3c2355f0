import { describe, expect, it } from 'vitest';
import type { Device } from '$lib/bridge/protocol';
import { distinctDevices, isActiveTab, keepSelection, tilesFor } from './sessions-layout';

const dev = (id: string, name = id): Device => ({
	id,
	name,
	platform: 'android',
	viewport: { width: 1080, height: 2400 },
	devicePixelRatio: 2.75
});
const [a, b, c] = [dev('a'), dev('b'), dev('c')];

describe('keepSelection', () => {
	it.each([
		{ case: 'nothing listed, nothing selected', list: [], selected: '', expected: '' },
		{ case: 'an emptied list keeps the selection', list: [], selected: 'b', expected: 'b' },
		{ case: 'first list selects its first device', list: [a, b], selected: '', expected: 'a' },
		{ case: 'a listed selection stays', list: [a, b, c], selected: 'c', expected: 'c' },
		{ case: 'a selection that left goes to the first', list: [c, a], selected: 'b', expected: 'c' }
	])('$case', ({ list, selected, expected }) => {
		expect(keepSelection(list, selected)).toBe(expected);
	});

	it('follows a changing list step by step', () => {
		// b is selected; b leaves, so c (first) takes over; when b comes back
		// the selection stays with c; an empty list keeps c for its return.
		const lists = [[a, b], [c, a], [a, b, c], [], [c]];
		let selected = 'b';
		const seen = lists.map((list) => (selected = keepSelection(list, selected)));
		expect(seen).toEqual(['b', 'c', 'c', 'c', 'c']);
	});
});

describe('tilesFor', () => {
	it.each([
		{ layout: 'focus', selected: 'b', ids: ['b'], fill: true },
		{ layout: 'focus', selected: 'gone', ids: ['a'], fill: true },
		{ layout: 'split', selected: 'b', ids: ['a', 'b', 'c'], fill: true },
		{ layout: 'grid', selected: 'b', ids: ['a', 'b', 'c'], fill: false }
	] as const)('$layout with $selected selected', ({ layout, selected, ids, fill }) => {
		const tiles = tilesFor(layout, [a, b, c], selected);
		expect(tiles.devices.map((d) => d.id)).toEqual(ids);
		expect(tiles.fill).toBe(fill);
	});

	it('shows no tile in focus when nothing is listed', () => {
		expect(tilesFor('focus', [], 'a').devices).toEqual([]);
	});
});

describe('isActiveTab', () => {
	it.each([
		{ layout: 'focus', id: 'a', active: true },
		{ layout: 'focus', id: 'b', active: false },
		{ layout: 'split', id: 'a', active: false },
		{ layout: 'grid', id: 'a', active: false }
	] as const)('$layout, tab $id: $active', ({ layout, id, active }) => {
		expect(isActiveTab(layout, dev(id), 'a')).toBe(active);
	});
});

describe('distinctDevices', () => {
	it('keeps the first device of a repeated id, in list order', () => {
		const twin = dev('a', 'second a');
		expect(distinctDevices([a, b, twin, c]).map((d) => d.name)).toEqual(['a', 'b', 'c']);
	});

	it('hands back the same list when no id repeats', () => {
		const list = [a, b];
		expect(distinctDevices(list)).toBe(list);
	});
});
