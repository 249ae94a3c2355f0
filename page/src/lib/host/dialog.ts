import { insideHost, invoke } from './ipc';

export interface OpenDialogOptions {
	directory?: boolean;
	multiple?: boolean;
	title?: string;
}

/** Asks the person for a file or folder: its path, or null when cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
	if (!insideHost) return null;
	return invoke<string | string[] | null>('dialog.open', {
		directory: options.directory ?? false,
		multiple: options.multiple ?? false,
		title: options.title
	});
}

export interface SaveDialogOptions {
	title?: string;
	/** The file name offered; the person chooses the folder. */
	suggestedName?: string;
}

/** Asks the person where to save one file: its path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
	if (!insideHost) return null;
	return invoke<string | null>('dialog.save', { title: options.title, suggestedName: options.suggestedName });
}
