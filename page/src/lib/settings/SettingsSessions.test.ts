import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import type { RecordedSession } from '$lib/host/journal';
import SettingsSessions from './SettingsSessions.svelte';
import { durationText, startText } from './session-rows';

const session = (folder: string, started: string, ended: string): RecordedSession => ({
	folder,
	sessionId: folder,
	started,
	ended,
	devices: 2,
	actions: 500,
	decisions: 3
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('recorded sessions', () => {
	it.each([
		['12 s', '2027-01-04T21:30:00.000Z', '2027-01-04T21:30:12.400Z'],
		['4 min', '2027-01-04T21:30:00.000Z', '2027-01-04T21:34:59.000Z'],
		['1 h 5 min', '2027-01-04T21:30:00.000Z', '2027-01-04T22:35:00.000Z'],
		['', 'not a time', '2027-01-04T22:35:00.000Z']
	])('lasted %s', (text, started, ended) => {
		expect(durationText(session('f', started, ended))).toBe(text);
	});

	it('starts in local time', () => {
		const start = new Date(2027, 0, 4, 9, 5);
		expect(startText(session('f', start.toISOString(), start.toISOString()))).toBe('2027-01-04 09:05');
		expect(startText(session('f', 'odd', 'odd'))).toBe('odd');
	});

	it('lists the sessions with their figures, exports one with progress and deletes another; says when the journal stopped', async () => {
		const calls: string[] = [];
		let progress: ((p: { folder: string; records?: number; done?: boolean }) => void) | undefined;
		let finishExport: ((value: { html: string; jsonl: string }) => void) | undefined;
		render(SettingsSessions, {
			props: {
				host: {
					list: async () => [session('new', '2027-01-04T21:30:00Z', '2027-01-04T21:34:00Z'), session('old', '2027-01-03T10:00:00Z', '2027-01-03T10:00:30Z')],
					state: async () => ({ recording: false, stopped: 'No space left on device' }),
					remove: async (folder) => void calls.push(`delete ${folder}`),
					exportTo: (folder) => {
						calls.push(`export ${folder}`);
						return new Promise((resolve) => (finishExport = resolve));
					},
					onProgress: (callback) => {
						progress = callback;
						return () => (progress = undefined);
					},
					retention: async (days?: number) => {
						if (days !== undefined) calls.push(`keep ${days}`);
						return days ?? 30;
					}
				}
			}
		});
		await settle();
		expect(screen.getByText('The session journal stopped: No space left on device')).toBeTruthy();
		const rows = screen.getAllByRole('listitem');
		expect(rows.map((row) => row.dataset.folder)).toEqual(['new', 'old']);
		expect(within(rows[0]).getByText('4 min · 2 devices · 500 actions · 3 decisions')).toBeTruthy();

		await fireEvent.click(within(rows[0]).getByRole('button', { name: 'Export…' }));
		progress?.({ folder: 'new', records: 1000 });
		await settle();
		expect(screen.getByRole('status').textContent).toBe('Exporting… 1000 records');
		expect((within(rows[1]).getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(true);
		finishExport?.({ html: '/home/p/report.html', jsonl: '/home/p/report.jsonl' });
		await settle();
		expect(screen.getByRole('status').textContent).toBe('Exported to /home/p/report.html');

		await fireEvent.click(within(rows[1]).getByRole('button', { name: 'Delete' }));
		await settle();
		const keep = screen.getByRole('combobox', { name: 'Keep recorded sessions for' }) as HTMLSelectElement;
		expect(keep.value).toBe('30');
		await fireEvent.change(keep, { target: { value: '90' } });
		await settle();
		expect(calls).toEqual(['export new', 'delete old', 'keep 90']);
		expect(keep.value).toBe('90');
		expect(screen.getAllByRole('listitem').map((row) => row.dataset.folder)).toEqual(['new']);
	});
});
