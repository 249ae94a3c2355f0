import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PathPicker } from './project-rules';
import { ProjectStore } from './projects.svelte';
import ProjectSwitcher from './ProjectSwitcher.svelte';

const menu = () => screen.queryByRole('dialog', { name: 'Projects' });
const rows = () => within(menu()!).getAllByRole('listitem').filter((li) => li.closest('section') === null);
const row = (name: string) => within(menu()!).getByRole('button', { name: new RegExp(`^${name}\\b`) });
const scope = () => within(menu()!).getByRole('region', { name: 'Scope' });
const linked = () => within(scope()).queryAllByRole('listitem').map((li) => li.textContent?.replace('×', '').trim());

/** Renders the switcher over a fresh store and records every reconnect. */
function setup(pickPath: PathPicker | null = null) {
	const store = new ProjectStore();
	const switches: string[] = [];
	render(ProjectSwitcher, { props: { store, onswitch: (url: string) => switches.push(url), pickPath } });
	return { store, switches };
}

async function openMenu() {
	await fireEvent.click(screen.getByRole('button', { name: /^Local|^Web|^Api/ }));
	expect(menu()).not.toBeNull();
}

describe('ProjectSwitcher', () => {
	beforeEach(() => localStorage.clear());

	it('shows the active project on its trigger and opens and closes the menu', async () => {
		const { store } = setup();
		store.add('Web', 'ws://127.0.0.1:9001');
		store.select('local');

		const button = await screen.findByRole('button', { name: 'Local' });
		expect(button.getAttribute('aria-expanded')).toBe('false');
		expect(menu()).toBeNull();

		await fireEvent.click(button);
		expect(button.getAttribute('aria-expanded')).toBe('true');
		expect(within(menu()!).getByText('Projects')).toBeTruthy();
		const [local, web] = rows();
		expect(within(local).getByText('ws://127.0.0.1:7878')).toBeTruthy();
		expect(within(local).getByText('●')).toBeTruthy();
		expect(within(local).getByRole('button').getAttribute('aria-current')).toBe('true');
		expect(within(web).getByText('ws://127.0.0.1:9001')).toBeTruthy();
		expect(within(web).queryByText('●')).toBeNull();

		await fireEvent.click(screen.getByRole('button', { name: 'close' }));
		expect(menu()).toBeNull();
		expect(button.getAttribute('aria-expanded')).toBe('false');

		// The trigger toggles as well.
		await fireEvent.click(button);
		await fireEvent.click(button);
		expect(menu()).toBeNull();
	});

	it('switches to a row, reconnecting to its address even when it is already active', async () => {
		const { store, switches } = setup();
		store.add('Web', 'ws://127.0.0.1:9001');
		store.select('local');

		await openMenu();
		await fireEvent.click(row('Web'));
		expect(store.activeId).toBe('web-1');
		expect(menu()).toBeNull();
		expect(screen.getByRole('button', { name: 'Web' })).toBeTruthy();

		await openMenu();
		await fireEvent.click(row('Web'));
		expect(switches).toEqual(['ws://127.0.0.1:9001', 'ws://127.0.0.1:9001']);
	});

	it('links typed paths to the active project and unlinks them', async () => {
		const { store } = setup();
		await openMenu();
		expect(within(scope()).getByText('Scope · Local')).toBeTruthy();
		expect(
			within(scope()).getByText('No files or folders linked. Add your frontend / web / api so the agent knows the project.')
		).toBeTruthy();

		const field = within(scope()).getByPlaceholderText('/path/to/repo or file') as HTMLInputElement;
		// Enter in the field links, as does the button.
		await fireEvent.input(field, { target: { value: '  /home/me/web  ' } });
		await fireEvent.submit(field.form!);
		expect(field.value).toBe('');
		await fireEvent.input(field, { target: { value: '/srv/api' } });
		await fireEvent.click(within(scope()).getByRole('button', { name: 'Link' }));
		await fireEvent.input(field, { target: { value: '/srv/api' } });
		await fireEvent.click(within(scope()).getByRole('button', { name: 'Link' }));
		// A blank field links nothing and stays as typed.
		await fireEvent.input(field, { target: { value: '   ' } });
		await fireEvent.click(within(scope()).getByRole('button', { name: 'Link' }));
		expect(field.value).toBe('   ');

		expect(linked()).toEqual(['/home/me/web', '/srv/api']);
		expect(within(scope()).getByText('/srv/api').closest('[title]')?.getAttribute('title')).toBe('/srv/api');
		expect(store.active.paths).toEqual(['/home/me/web', '/srv/api']);

		const first = within(scope()).getAllByRole('listitem')[0];
		await fireEvent.click(within(first).getByRole('button', { name: 'unlink' }));
		expect(linked()).toEqual(['/srv/api']);
		expect(store.active.paths).toEqual(['/srv/api']);
	});

	it('offers no folder or file pickers outside the host', async () => {
		setup();
		await openMenu();
		expect(screen.queryByRole('button', { name: '＋ Folder' })).toBeNull();
		expect(screen.queryByRole('button', { name: '＋ File' })).toBeNull();
	});

	it('links what the pickers return; a cancel or a failing dialog changes nothing', async () => {
		const answers: Record<string, () => Promise<string | null>> = {
			folder: async () => '/home/me/web',
			file: async () => null
		};
		const pickPath = vi.fn((kind: 'folder' | 'file') => answers[kind]());
		const { store } = setup(pickPath);
		await openMenu();

		await fireEvent.click(screen.getByRole('button', { name: '＋ Folder' }));
		await waitFor(() => expect(linked()).toEqual(['/home/me/web']));
		await fireEvent.click(screen.getByRole('button', { name: '＋ File' }));
		answers.folder = async () => {
			throw new Error('dialog failed');
		};
		await fireEvent.click(screen.getByRole('button', { name: '＋ Folder' }));
		await new Promise((resolve) => setTimeout(resolve, 0));

		expect(pickPath.mock.calls).toEqual([['folder'], ['file'], ['folder']]);
		expect(store.active.paths).toEqual(['/home/me/web']);
		expect(linked()).toEqual(['/home/me/web']);
	});

	it('adds a project from the form, reconnects to it and starts the form afresh', async () => {
		const { store, switches } = setup();
		await openMenu();
		await fireEvent.click(screen.getByRole('button', { name: '+ New project' }));
		const name = screen.getByPlaceholderText('Project name') as HTMLInputElement;
		const address = screen.getByPlaceholderText('ws://127.0.0.1:port') as HTMLInputElement;
		expect(name.value).toBe('');
		expect(address.value).toBe('ws://127.0.0.1:7878');

		// A blank name adds nothing.
		await fireEvent.input(name, { target: { value: '   ' } });
		await fireEvent.click(screen.getByRole('button', { name: 'Add' }));
		expect(store.list).toHaveLength(1);
		expect(menu()).not.toBeNull();

		await fireEvent.input(name, { target: { value: 'My App' } });
		await fireEvent.input(address, { target: { value: ' ws://127.0.0.1:9100 ' } });
		await fireEvent.click(screen.getByRole('button', { name: 'Add' }));

		expect(store.active).toMatchObject({ id: 'my-app-1', name: 'My App', bridgeUrl: 'ws://127.0.0.1:9100', color: '#45c4f0' });
		expect(switches).toEqual(['ws://127.0.0.1:9100']);
		expect(menu()).toBeNull();
		expect(screen.getByRole('button', { name: 'My App' })).toBeTruthy();

		await fireEvent.click(screen.getByRole('button', { name: 'My App' }));
		expect(screen.queryByPlaceholderText('Project name')).toBeNull();
		await fireEvent.click(screen.getByRole('button', { name: '+ New project' }));
		expect((screen.getByPlaceholderText('Project name') as HTMLInputElement).value).toBe('');
		expect((screen.getByPlaceholderText('ws://127.0.0.1:port') as HTMLInputElement).value).toBe('ws://127.0.0.1:7878');
	});

	it('keeps what was typed in the form across Cancel', async () => {
		const { store, switches } = setup();
		await openMenu();
		await fireEvent.click(screen.getByRole('button', { name: '+ New project' }));
		await fireEvent.input(screen.getByPlaceholderText('Project name'), { target: { value: 'Half typed' } });
		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		expect(screen.queryByPlaceholderText('Project name')).toBeNull();

		await fireEvent.click(screen.getByRole('button', { name: '+ New project' }));
		expect((screen.getByPlaceholderText('Project name') as HTMLInputElement).value).toBe('Half typed');
		expect(store.list).toHaveLength(1);
		expect(switches).toEqual([]);
	});
});
