// The file-open dialog, answered by typing into it as a person would.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { accept, choose, focusDialog, saveAs, xdotool } from './lib/dialogs.ts';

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

	test('saves under the suggested name, without the folders it came with, where the dialog starts', async () => {
		const answer = cockpit.session.invoke('dialog.save', { title: 'Export session', suggestedName: '../../report.html' });
		await focusDialog('Export session');
		await accept('Export session');
		expect(await answer).toEqual({ ok: true, value: join(homedir(), 'report.html') });
	});

	test('saves at the path typed into its name', async () => {
		const answer = cockpit.session.invoke('dialog.save', { title: 'Export session', suggestedName: 'report.html' });
		await saveAs('Export session', join(folder, 'exported.html'));
		expect(await answer).toEqual({ ok: true, value: join(folder, 'exported.html') });
	});

	test('answers none when cancelled', async () => {
		const answer = open({ directory: true, title: 'Link a folder' });
		await focusDialog('Link a folder');
		xdotool('key', 'Escape');
		expect(await answer).toEqual({ ok: true, value: null });
	});
});
