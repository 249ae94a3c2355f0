import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_KEY, type Project } from './project-rules';
import { ProjectStore } from './projects.svelte';

const stored = () => localStorage.getItem(STORAGE_KEY);
const storedJson = () => JSON.parse(stored() ?? 'null');
const store = (value: unknown) => localStorage.setItem(STORAGE_KEY, typeof value === 'string' ? value : JSON.stringify(value));

const LOCAL = { id: 'local', name: 'Local', bridgeUrl: 'ws://127.0.0.1:7878', color: '#1fb97a', paths: [] };

const ids = (projects: ProjectStore) => projects.list.map((p) => p.id);

describe('ProjectStore', () => {
	beforeEach(() => localStorage.clear());
	afterEach(() => vi.restoreAllMocks());

	it('starts with Local active on a first start and writes nothing', () => {
		const projects = new ProjectStore();
		expect(projects.list).toEqual([LOCAL]);
		expect(projects.activeId).toBe('local');
		expect(projects.active).toEqual(LOCAL);
		expect(stored()).toBeNull();
	});

	it('loads a 7879 address as 7878 and writes it back at once, other members untouched', () => {
		store({
			list: [LOCAL, { id: 'web-1', name: 'Web', bridgeUrl: 'ws://127.0.0.1:7879', color: '#45c4f0', pinned: 'yes' }],
			activeId: 'web-1'
		});

		const projects = new ProjectStore();

		expect(projects.active.bridgeUrl).toBe('ws://127.0.0.1:7878');
		expect(storedJson()).toEqual({
			list: [LOCAL, { id: 'web-1', name: 'Web', bridgeUrl: 'ws://127.0.0.1:7878', color: '#45c4f0', pinned: 'yes' }],
			activeId: 'web-1'
		});
	});

	it('makes the first project active when the stored activeId names none', () => {
		store({ list: [{ ...LOCAL, id: 'first' }, LOCAL], activeId: 'gone' });
		const projects = new ProjectStore();
		expect(projects.activeId).toBe('first');
		expect(projects.active.id).toBe('first');
	});

	it.each([
		['not JSON', '{"list": [{"id": "a"'],
		['an empty list', '{"list":[],"activeId":"x"}'],
		['a list of nothing usable', '{"list":[null,42,"x"]}'],
		['a list that is no list', '{"list":"local"}']
	])('falls back to Local on %s and leaves the stored value alone', (_, raw) => {
		store(raw);
		const projects = new ProjectStore();
		expect(projects.list).toEqual([LOCAL]);
		expect(stored()).toBe(raw);

		// The next change overwrites it.
		projects.select('local');
		expect(storedJson()).toEqual({ list: [LOCAL], activeId: 'local' });
	});

	it('runs on in memory when local storage cannot be read', () => {
		store({ list: [LOCAL, { ...LOCAL, id: 'b' }], activeId: 'b' });
		vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
			throw new DOMException('The operation is insecure.', 'SecurityError');
		});

		const projects = new ProjectStore();
		expect(projects.list).toEqual([LOCAL]);
		const added = projects.add('Kept', '');
		projects.addPath(added.id, '/srv/kept');
		expect(projects.active).toMatchObject({ id: 'kept-1', paths: ['/srv/kept'] });
	});

	it('runs on in memory when local storage cannot be written', () => {
		const raw = JSON.stringify({ list: [{ ...LOCAL, bridgeUrl: 'ws://127.0.0.1:7879' }], activeId: 'local' });
		store(raw);
		const real = localStorage;
		vi.spyOn(window, 'localStorage', 'get').mockReturnValue({
			...real,
			getItem: (key: string) => real.getItem(key),
			setItem: () => {
				throw new DOMException('full', 'QuotaExceededError');
			}
		});

		const projects = new ProjectStore();
		expect(projects.active.bridgeUrl).toBe('ws://127.0.0.1:7878');
		projects.add('Kept', '');
		expect(ids(projects)).toEqual(['local', 'kept-1']);
		expect(real.getItem(STORAGE_KEY)).toBe(raw);
	});

	it('adds projects with ids from names and the count, palette colours, and makes each active', () => {
		const projects = new ProjectStore();
		const rows = [
			// name, address, id, colour, bridgeUrl
			['My App', '', 'my-app-1', '#45c4f0', 'ws://127.0.0.1:7878'],
			['  Web  ', ' ws://127.0.0.1:9001 ', 'web-2', '#e6ad34', 'ws://127.0.0.1:9001'],
			['', '', 'project-3', '#a78bfa', 'ws://127.0.0.1:7878'],
			['日本', 'ws://127.0.0.1:9002', '--4', '#ff7a90', 'ws://127.0.0.1:9002'],
			['Api', '', 'api-5', '#5eead4', 'ws://127.0.0.1:7878'],
			['Seventh', '', 'seventh-6', '#1fb97a', 'ws://127.0.0.1:7878']
		];
		for (const [name, address, id, color, bridgeUrl] of rows) {
			const added = projects.add(name, address);
			expect(added).toMatchObject({ id, color, bridgeUrl, paths: [] });
			expect(projects.active).toEqual(added);
		}
		expect(ids(projects)).toEqual(['local', ...rows.map((r) => r[2])]);
		expect(storedJson()).toEqual({ list: projects.list, activeId: 'seventh-6' });
		// What was written loads back as it was.
		expect(new ProjectStore().list).toEqual(projects.list);
	});

	it('keeps ids unique when adds follow removals', () => {
		const projects = new ProjectStore();
		projects.add('App', ''); // app-1
		projects.add('App', ''); // app-2
		projects.remove('app-1');
		projects.add('App', ''); // the count is 2 again, and app-2 is taken
		projects.remove('local');
		projects.add('App', '');
		projects.add('App', '');

		const list = ids(projects);
		expect(new Set(list).size).toBe(list.length);
		expect(list).toEqual(['app-2', 'app-3', 'app-4', 'app-5']);
	});

	it('selects only projects that exist, and stores the choice', () => {
		const projects = new ProjectStore();
		projects.add('Web', '');
		projects.select('nope');
		expect(projects.activeId).toBe('web-1');
		projects.select('local');
		expect(projects.active.name).toBe('Local');
		expect(storedJson().activeId).toBe('local');
	});

	it('links paths trimmed and once, unlinks every copy, and never edits a list in place', () => {
		const projects = new ProjectStore();
		const before = projects.list;
		const steps: [string, string, readonly string[]][] = [
			['add', '  /home/me/web  ', ['/home/me/web']],
			['add', '/home/me/web', ['/home/me/web']],
			['add', '   ', ['/home/me/web']],
			['add', '/srv/api', ['/home/me/web', '/srv/api']],
			['remove', '/home/me/web', ['/srv/api']],
			['remove', '/not/linked', ['/srv/api']]
		];
		for (const [op, path, paths] of steps) {
			if (op === 'add') projects.addPath('local', path);
			else projects.removePath('local', path);
			expect(projects.active.paths).toEqual(paths);
		}
		expect(before).toEqual([LOCAL]);
		expect(storedJson().list[0].paths).toEqual(['/srv/api']);
	});

	it('links to a stored project that had no paths, leaving other projects alone', () => {
		store({ list: [{ id: 'old', name: 'Old', bridgeUrl: 'ws://127.0.0.1:7878', color: '#a78bfa' }, LOCAL], activeId: 'old' });
		const projects = new ProjectStore();
		const local: Project = projects.list[1];
		projects.addPath('old', '/srv/old');
		expect(projects.list[0].paths).toEqual(['/srv/old']);
		expect(projects.list[1]).toBe(local);
	});

	it('never removes the last project, and hands over when the active one goes', () => {
		const projects = new ProjectStore();
		projects.remove('local');
		expect(ids(projects)).toEqual(['local']);

		projects.add('Web', '');
		expect(projects.activeId).toBe('web-1');
		projects.remove('web-1');
		expect(ids(projects)).toEqual(['local']);
		expect(projects.activeId).toBe('local');
		expect(storedJson()).toEqual({ list: [LOCAL], activeId: 'local' });
	});
});
