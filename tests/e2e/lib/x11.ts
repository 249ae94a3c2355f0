// What the X server knows about the cockpit's window.
import { execFileSync } from 'node:child_process';

export interface XWindow {
	id: string;
	title: string;
	width: number;
	height: number;
}

/** Top-level windows with the given title. */
export function windowsTitled(title: string): XWindow[] {
	const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
	const windows: XWindow[] = [];
	for (const line of tree.split('\n')) {
		const match = /^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/.exec(line);
		if (match && match[2] === title) {
			windows.push({ id: match[1], title: match[2], width: Number(match[3]), height: Number(match[4]) });
		}
	}
	return windows;
}

/** The minimum size the program asked the window manager for. */
export function minimumSize(id: string): { width: number; height: number } | undefined {
	const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
	const match = /program specified minimum size: (\d+) by (\d+)/.exec(hints);
	return match ? { width: Number(match[1]), height: Number(match[2]) } : undefined;
}
