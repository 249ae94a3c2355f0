import { describe, expect, it } from 'vitest';
import {
	DEFAULT_PROJECT,
	PALETTE,
	chosenPath,
	migrateBridgeUrl,
	newProject,
	parseStored,
	pickerDialog,
	type Project
} from './project-rules';

const project = (id: string, extra: Partial<Project> = {}): Project => ({
	id,
	name: id,
	bridgeUrl: 'ws://127.0.0.1:7878',
	color: '#1fb97a',
	paths: [],
	...extra
});

/** A list of `count` projects, as the store holds it before an add. */
const listOf = (count: number) => Array.from({ length: count }, (_, i) => project(`p-${i}`));

describe('adding a project', () => {
	it.each([
		// name, count before, id, name kept
		['My App', 1, 'my-app-1', 'My App'],
		['  Web  Shop!! v2 ', 3, 'web-shop-v2-3', 'Web  Shop!! v2'],
		['★★', 1, '--1', '★★'],
		['Café', 2, 'caf--2', 'Café'],
		['', 4, 'project-4', 'Project'],
		['   ', 1, 'project-1', 'Project']
	])('%j as project %i gets the id %j', (name, count, id, kept) => {
		const added = newProject(name, '', listOf(count));
		expect(added).toMatchObject({ id, name: kept });
	});

	it.each([
		[0, PALETTE[0]],
		[1, '#45c4f0'],
		[2, '#e6ad34'],
		[5, '#5eead4'],
		[6, '#1fb97a'],
		[13, '#45c4f0']
	])('with %i projects before it takes the colour %s', (count, color) => {
		expect(newProject('x', '', listOf(count)).color).toBe(color);
	});

	it.each([
		['', 'ws://127.0.0.1:7878'],
		['  \t', 'ws://127.0.0.1:7878'],
		[' ws://10.0.0.5:9000 ', 'ws://10.0.0.5:9000'],
		['not an address', 'not an address']
	])('the address %j becomes %j', (given, bridgeUrl) => {
		expect(newProject('x', given, listOf(1)).bridgeUrl).toBe(bridgeUrl);
	});

	it('never repeats an id still in the list after a removal', () => {
		// "app-1" and "app-2" were added as the second and third projects; the
		// second was removed, so the count is back to 2 while "app-2" remains.
		const list = [DEFAULT_PROJECT, project('app-2'), project('app-3')];
		const added = newProject('App', '', list);
		expect(added.id).toBe('app-4');
		// The colour still follows the count.
		expect(added.color).toBe(PALETTE[3]);
	});
});

describe('the bridge address migration', () => {
	it.each([
		['ws://127.0.0.1:7879', 'ws://127.0.0.1:7878'],
		['ws://127.0.0.1:7879/bridge?via=127.0.0.1:7879', 'ws://127.0.0.1:7878/bridge?via=127.0.0.1:7879'],
		['ws://127.0.0.1:7878', 'ws://127.0.0.1:7878'],
		['ws://10.1.1.1:7879', 'ws://10.1.1.1:7879'],
		[undefined, 'ws://127.0.0.1:7878'],
		[42, 'ws://127.0.0.1:7878']
	])('%j loads as %j', (stored, bridgeUrl) => {
		expect(migrateBridgeUrl(stored)).toBe(bridgeUrl);
	});
});

describe('reading the stored projects', () => {
	it.each([
		['nothing stored', null],
		['an empty value', ''],
		['broken JSON', '{"list":[{"id":"a"'],
		['JSON null', 'null'],
		['a bare array', '[{"id":"a"}]'],
		['no list', '{"activeId":"a"}'],
		['a list that is an object', '{"list":{"id":"a"}}'],
		['an empty list', '{"list":[],"activeId":"a"}'],
		['no entry with an id', '{"list":[null,3,"a",[],{"name":"A"},{"id":7}]}']
	])('gives nothing usable for %s', (_, raw) => {
		expect(parseStored(raw)).toBeNull();
	});

	it('migrates addresses, keeps unknown members and repairs what would break the views', () => {
		const raw = JSON.stringify({
			list: [
				{ id: 'web', name: 'Web', bridgeUrl: 'ws://127.0.0.1:7879', color: '#a78bfa', pinned: true },
				'junk',
				{ id: 'web', name: 'Web again', bridgeUrl: 'ws://127.0.0.1:9000', color: '#45c4f0', paths: ['/a'] },
				{ id: 'api', paths: ['/srv/api', 7, '/srv/api', '/srv/lib'] },
				{ id: 'odd', name: 'Odd', color: '#ff7a90', paths: 'oops' }
			],
			activeId: 'api',
			extra: 1
		});
		expect(parseStored(raw)).toEqual({
			list: [
				{ id: 'web', name: 'Web', bridgeUrl: 'ws://127.0.0.1:7878', color: '#a78bfa', pinned: true },
				{ id: 'web-2', name: 'Web again', bridgeUrl: 'ws://127.0.0.1:9000', color: '#45c4f0', paths: ['/a'] },
				{ id: 'api', name: 'Project', bridgeUrl: 'ws://127.0.0.1:7878', color: PALETTE[2], paths: ['/srv/api', '/srv/lib'] },
				{ id: 'odd', name: 'Odd', bridgeUrl: 'ws://127.0.0.1:7878', color: '#ff7a90', paths: [] }
			],
			activeId: 'api'
		});
	});

	it.each([
		['an id in the list', 'b', 'b'],
		['an id of no project', 'gone', 'a'],
		['no id', undefined, 'a'],
		['a number', 1, 'a']
	])('with %s as activeId makes %j active', (_, activeId, expected) => {
		const raw = JSON.stringify({ list: [project('a'), project('b')], activeId });
		expect(parseStored(raw)?.activeId).toBe(expected);
	});
});

describe('the host dialog for a path', () => {
	it.each([
		['folder', { directory: true, multiple: false, title: 'Link a folder' }],
		['file', { directory: false, multiple: false, title: 'Link a file' }]
	] as const)('for a %s', (kind, options) => {
		expect(pickerDialog(kind)).toEqual(options);
	});

	it.each([
		['/home/me/web', '/home/me/web'],
		[['/home/me/web'], '/home/me/web'],
		[null, null],
		['', null],
		[[], null],
		[['/a', '/b'], null],
		[{ path: '/a' }, null]
	])('answered with %j links %j', (answer, path) => {
		expect(chosenPath(answer)).toBe(path);
	});
});
