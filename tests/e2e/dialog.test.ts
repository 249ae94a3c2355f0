// The file-open dialog, answered by typing into it as a person would.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { sleep, waitFor } from './lib/processes.ts';

const xdotool = (...args: string[]) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

/** Waits for the dialog titled `title` and gives it the keyboard. */
async function focusDialog(title: string): Promise<string> {
	const id = await waitFor(`the dialog "${title}"`, () => {
		try {
			return xdotool('search', '--name', `^${title}$`).split('\n')[0] || undefined;
		} catch {
			return undefined;
		}
	});
	// No window manager runs here: give the dialog the keyboard directly.
	xdotool('windowfocus', id);
	// The chooser takes keys only once it has finished setting itself up.
	await sleep(300);
	return id;
}

/** Types `path` into the dialog's location field and accepts it. */
async function choose(title: string, path: string): Promise<void> {
	await focusDialog(title);
	xdotool('key', 'ctrl+l');
	await sleep(300);
	xdotool('type', '--delay', '10', path);
	await sleep(300);
	xdotool('key', 'Return');
}

describe('the file-open dialog', () => {
	let cockpit: Cockpit;
	let folder: string;
	beforeAll(async () => {
		folder = mkdtempSync(join(process.env.VELORAN_TEST_SCRATCH ?? '/tmp', 'project-'));
		mkdirSync(join(folder, 'src'));
		writeFileSync(join(folder, 'notes.txt'), 'notes');
		cockpit = await Cockpit.launch(prepareInstall());
	});
	afterAll(() => cockpit?.dispose());

	const open = (args: object) => cockpit.session.invoke('dialog.open', args);

	test('answers the chosen file', async () => {
		const answer = open({ directory: false, multiple: false, title: 'Link a file' });
		await choose('Link a file', join(folder, 'notes.txt'));
		expect(await answer).toEqual({ ok: true, value: join(folder, 'notes.txt') });
	});

	test('answers the chosen folder', async () => {
		const answer = open({ directory: true, multiple: false, title: 'Link a folder' });
		await choose('Link a folder', join(folder, 'src'));
		expect(await answer).toEqual({ ok: true, value: join(folder, 'src') });
	});

	test('answers none when cancelled', async () => {
		const answer = open({ directory: true, title: 'Link a folder' });
		await focusDialog('Link a folder');
		xdotool('key', 'Escape');
		expect(await answer).toEqual({ ok: true, value: null });
	});
});
