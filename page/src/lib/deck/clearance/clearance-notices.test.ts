import { describe, expect, it } from 'vitest';
import type { Approval, Device } from '$lib/bridge/protocol';
import { noticeChanges, SUMMARY_KEY, unseenAfter, wantedNotices } from './clearance-notices';

const approval = (id: string, device = 'emulator-5554', summary = `tap ${id}`): Approval => ({
	id,
	summary,
	action: { type: 'tap', device }
});
const pixel: Device = { id: 'emulator-5554', name: 'Pixel 8 Pro', platform: 'android', viewport: { width: 1, height: 1 }, devicePixelRatio: 1 };
const keyOf = (a: Approval) => `k-${a.id}`;

describe('unseen approvals', () => {
	it.each<[string, string[], Approval[], string[], boolean, string[]]>([
		['nothing waits', [], [], [], false, []],
		['arrivals while away are unseen, in order', [], [approval('a'), approval('b')], [], false, ['a', 'b']],
		['what waited before the window lost the focus was seen', [], [approval('a'), approval('b')], ['a'], false, ['b']],
		['the focus makes everything seen', ['a', 'b'], [approval('a'), approval('b')], ['a', 'b'], true, []],
		['what left pending is no longer unseen', ['a', 'b'], [approval('b')], ['a', 'b'], false, ['b']],
		['kept ones first, then the new', ['b'], [approval('a'), approval('b'), approval('c')], ['a', 'b'], false, ['b', 'c']]
	])('%s', (_, unseen, pending, before, focused, after) => {
		expect(unseenAfter(unseen, pending, new Set(before), focused)).toEqual(after);
	});
});

describe('wanted notifications', () => {
	it('names the device and says what the card says, with approve, deny and the window', () => {
		const odd = approval('b', 'unlisted-7', '<b>pay</b> & go');
		expect(wantedNotices([approval('a'), odd], [pixel], keyOf)).toEqual([
			{ key: 'k-a', summary: 'Pixel 8 Pro asks for clearance', body: 'tap a', actions: ['approve', 'deny', 'default'] },
			// The host escapes what it shows; the rule hands on the card's text as it is.
			{ key: 'k-b', summary: 'unlisted-7 asks for clearance', body: '<b>pay</b> & go', actions: ['approve', 'deny', 'default'] }
		]);
	});

	it.each([
		[3, 3, ['approve', 'deny', 'default']],
		[4, 1, ['default']],
		[12, 1, ['default']]
	])('with %i unseen shows %i notification(s)', (count, notices, actions) => {
		const unseen = Array.from({ length: count }, (_, i) => approval(`a${i}`));
		const wanted = wantedNotices(unseen, [pixel], keyOf);
		expect(wanted).toHaveLength(notices);
		expect(wanted[0].actions).toEqual(actions);
		if (count > 3) expect(wanted[0]).toMatchObject({ key: SUMMARY_KEY, summary: `${count} actions wait for clearance` });
	});

	it('shows what is new or changed and closes what is no longer wanted', () => {
		const [a, b] = wantedNotices([approval('a'), approval('b')], [pixel], keyOf);
		const shown = new Map([
			[a.key, a],
			['k-gone', { ...a, key: 'k-gone' }],
			[b.key, { ...b, body: 'older text' }]
		]);
		const c = { ...a, key: 'k-c' };
		expect(noticeChanges(shown, [a, b, c])).toEqual({ show: [b, c], close: ['k-gone'] });
		expect(noticeChanges(new Map([[a.key, a]]), [a])).toEqual({ show: [], close: [] });
	});
});
