// The one line under the settings panel's buttons that says how the last
// update check ended; the banner up top carries the actions.

import type { UpdateStatus } from '$lib/updates/update-rules';

export interface UpdateNote {
	text: string;
	tone: 'plain' | 'good' | 'bad';
}

/** The note for the update store's status; none while idle, checking, downloading or ready. */
export function updateNote(status: UpdateStatus, version: string, error: string | null): UpdateNote | null {
	switch (status) {
		case 'uptodate':
			return { text: "You're on the latest version.", tone: 'plain' };
		case 'available':
			return { text: `Update v${version} available — see the banner up top.`, tone: 'good' };
		case 'error':
			return { text: error ?? '', tone: 'bad' };
		default:
			return null;
	}
}
