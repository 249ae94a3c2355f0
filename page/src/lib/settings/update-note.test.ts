import { describe, expect, it } from 'vitest';
import type { UpdateStatus } from '$lib/updates/update-rules';
import { updateNote } from './update-note';

describe('updateNote', () => {
	// A failed silent check leaves its error behind; only "error" shows it.
	it.each([
		['uptodate', { text: "You're on the latest version.", tone: 'plain' }],
		['available', { text: 'Update v1.4.2 available — see the banner up top.', tone: 'good' }],
		['error', { text: 'Could not fetch a valid release JSON from the remote', tone: 'bad' }],
		['idle', null],
		['checking', null],
		['downloading', null],
		['ready', null]
	] as [UpdateStatus, unknown][])('%s', (status, note) => {
		expect(updateNote(status, '1.4.2', 'Could not fetch a valid release JSON from the remote')).toEqual(note);
	});
});
