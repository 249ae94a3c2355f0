// The desktop's file dialogs, answered by typing into them as a person
// would. No window manager runs here, so the test gives a dialog the
// keyboard itself.
import { execFileSync } from 'node:child_process';
import { waitFor } from './processes.ts';

export const xdotool = (...args: string[]) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

/** The shown dialog titled `title`, if there is one. */
export function shownDialog(title: string): string | undefined {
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
export async function focusDialog(title: string): Promise<string> {
	const id = await waitFor(`the dialog "${title}"`, () => shownDialog(title));
	await waitFor(`the dialog "${title}" to have the keyboard`, () => {
		xdotool('windowfocus', id);
		return xdotool('getwindowfocus') === id ? true : undefined;
	});
	return id;
}

/**
 * Presses Return in the dialog titled `title` until it takes it: the chooser
 * ignores Return while it still reads the folder of a typed path, and a
 * person presses it again, at a person's pace (each press starts the
 * chooser's check of the path anew).
 */
export async function accept(title: string): Promise<void> {
	for (let presses = 0; shownDialog(title); presses++) {
		if (presses === 30) throw new Error(`the dialog "${title}" did not close`);
		xdotool('key', 'Return');
		await waitFor(`the dialog "${title}" to close`, () => (shownDialog(title) ? undefined : true), 500).catch(() => undefined);
	}
}

/** Types `path` into the dialog's location field and accepts it. */
export async function choose(title: string, path: string): Promise<void> {
	await focusDialog(title);
	xdotool('key', 'ctrl+l');
	xdotool('type', '--delay', '10', path);
	await accept(title);
}

/** Types `path` into a save dialog's name field, in place of the name offered, and accepts it. */
export async function saveAs(title: string, path: string): Promise<void> {
	await focusDialog(title);
	xdotool('key', 'ctrl+a');
	xdotool('type', '--delay', '10', path);
	await accept(title);
}
