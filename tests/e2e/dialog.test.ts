// The file-open dialog, answered by typing into it as a person would.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { waitFor } from './lib/processes.ts';

const xdotool = (...args: string[]) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

/** The shown dialog titled `title`, if there is one. */
function shownDialog(title: string): string | undefined {
	try {
		return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0] || undefined;
	} catch {
		return undefined; // xdotool fails when it finds nothing
	}
}

/**
 * Waits for the dialog titled `title` to be shown and gives it the keyboard:
 * the keys typed next reach it in order, after its focus.
 */
async function focusDialog(title: string): Promise<string> {
	const id = await waitFor(`the dialog "${title}"`, () => shownDialog(title));
	// No window manager runs here: give the dialog the keyboard directly,
	// until the X server says it has it.
	await waitFor(`the dialog "${title}" to have the keyboard`, () => {
		xdotool('windowfocus', id);
		return xdotool('getwindowfocus') === id ? true : undefined;
	});
	return id;
}

/** Types `path` into the dialog's location field and accepts it. */
async function choose(title: string, path: string): Promise<void> {
	await focusDialog(title);
	xdotool('key', 'ctrl+l');
	xdotool('type', '--delay', '10', path);
	// The chooser ignores Return while it still reads the folder of the typed
	// path; a person presses it again, at a person's pace (each press starts
	// the chooser's check of the path anew), until the dialog takes it.
	for (let presses = 0; shownDialog(title); presses++) {
		if (presses === 30) throw new Error(`the dialog "${title}" did not take ${path}`);
		xdotool('key', 'Return');
		await waitFor(`the dialog "${title}" to close`, () => (shownDialog(title) ? undefined : true), 500).catch(() => undefined);
	}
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

	/** Presses Return in the dialog titled `title` until it takes it (see choose). */
	async function accept(title: string): Promise<void> {
		for (let presses = 0; shownDialog(title); presses++) {
			if (presses === 30) throw new Error(`the dialog "${title}" did not close`);
			xdotool('key', 'Return');
			await waitFor(`the dialog "${title}" to close`, () => (shownDialog(title) ? undefined : true), 500).catch(() => undefined);
		}
	}

	test('saves under the suggested name, without the folders it came with, where the dialog starts', async () => {
		const answer = cockpit.session.invoke('dialog.save', { title: 'Export session', suggestedName: '../../report.html' });
		await focusDialog('Export session');
		await accept('Export session');
		expect(await answer).toEqual({ ok: true, value: join(homedir(), 'report.html') });
	});

	test('saves at the path typed into its name', async () => {
		const answer = cockpit.session.invoke('dialog.save', { title: 'Export session', suggestedName: 'report.html' });
		await focusDialog('Export session');
		xdotool('key', 'ctrl+a');
		xdotool('type', '--delay', '10', join(folder, 'exported.html'));
		await accept('Export session');
		expect(await answer).toEqual({ ok: true, value: join(folder, 'exported.html') });
	});

	test('answers none when cancelled', async () => {
		const answer = open({ directory: true, title: 'Link a folder' });
		await focusDialog('Link a folder');
		xdotool('key', 'Escape');
		expect(await answer).toEqual({ ok: true, value: null });
	});
});
