// Inside the desktop host the pickers go through the host's file dialog. The
// host's side of the IPC is in place before any of the page's modules load,
// as the host's script puts it there at document start.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { projects } from './projects.svelte';
import ProjectSwitcher from './ProjectSwitcher.svelte';

const host = vi.hoisted(() => {
	const calls: { op: string; args: unknown }[] = [];
	const answers: (() => unknown)[] = [];
	window.__veloranIpc = {
		async invoke(op: string, args?: unknown) {
			calls.push({ op, args });
			return answers.shift()!();
		},
		listen: () => () => {}
	};
	return { calls, answers };
});

describe('ProjectSwitcher inside the host', () => {
	beforeEach(() => {
		localStorage.clear();
		host.calls.length = 0;
		for (const path of projects.active.paths ?? []) projects.removePath(projects.active.id, path);
	});

	it('links one folder or file chosen in the host dialog to the active project of the shared store', async () => {
		host.answers.push(
			() => '/home/me/web',
			() => null,
			() => ['/home/me/notes.md'],
			() => {
				throw new Error('dialog.open: no display');
			}
		);
		render(ProjectSwitcher, { props: { onswitch: () => {} } });

		await fireEvent.click(screen.getByRole('button', { name: 'Local' }));
		const scope = screen.getByRole('region', { name: 'Scope' });
		const folder = within(scope).getByRole('button', { name: '＋ Folder' });
		const file = within(scope).getByRole('button', { name: '＋ File' });

		await fireEvent.click(folder);
		await waitFor(() => expect(projects.active.paths).toEqual(['/home/me/web']));
		await fireEvent.click(file);
		await fireEvent.click(file);
		await waitFor(() => expect(projects.active.paths).toEqual(['/home/me/web', '/home/me/notes.md']));
		await fireEvent.click(folder);
		await waitFor(() => expect(host.calls).toHaveLength(4));
		await new Promise((resolve) => setTimeout(resolve, 0));

		expect(host.calls).toEqual([
			{ op: 'dialog.open', args: { directory: true, multiple: false, title: 'Link a folder' } },
			{ op: 'dialog.open', args: { directory: false, multiple: false, title: 'Link a file' } },
			{ op: 'dialog.open', args: { directory: false, multiple: false, title: 'Link a file' } },
			{ op: 'dialog.open', args: { directory: true, multiple: false, title: 'Link a folder' } }
		]);
		expect(within(scope).getByText('/home/me/notes.md')).toBeTruthy();
		expect(projects.active.paths).toEqual(['/home/me/web', '/home/me/notes.md']);
	});
});
