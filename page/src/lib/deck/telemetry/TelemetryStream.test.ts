import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import type { ActionLogEntry } from '$lib/bridge/protocol';
import type { TelemetryFilter } from './telemetry';
import TelemetryStream from './TelemetryStream.svelte';

const STANDBY = 'standing by — agent activity streams here';

function entry(id: string, type: string, summary: string): ActionLogEntry {
	const result =
		type === 'screenshot'
			? { ok: true as const, kind: 'image' as const, image: { format: 'png', base64: 'AAAA' } }
			: { ok: true as const, kind: 'ack' as const };
	return { id, at: 0, action: { type, device: 'pixel-7' }, result, gated: false, summary, durationMs: 5 };
}

// Newest first, as the log is kept.
const log = [
	entry('e5', 'tap', 'tap Login'),
	entry('e4', 'waitFor', 'wait for Home'),
	entry('e3', 'screenshot', 'screenshot pixel-7'),
	entry('e2', 'typeText', 'type "ada"'),
	entry('e1', 'getUiTree', 'read the tree')
];

const shownSummaries = () =>
	screen.queryAllByRole('listitem').map((li) => li.querySelector('.summary')?.textContent);

describe('TelemetryStream', () => {
	it('offers the three filters in order and highlights the current one', async () => {
		const onfilter = vi.fn();
		render(TelemetryStream, { props: { log, filter: 'driving', onfilter } });

		expect(screen.getByText('Telemetry')).toBeTruthy();
		const group = screen.getByRole('group');
		const buttons = within(group).getAllByRole('button');
		expect(buttons.map((b) => b.textContent)).toEqual(['all', 'driving', 'context']);
		expect(buttons.map((b) => b.getAttribute('aria-pressed'))).toEqual(['false', 'true', 'false']);

		await fireEvent.click(within(group).getByRole('button', { name: 'context' }));
		expect(onfilter).toHaveBeenCalledWith('context');
	});

	it.each<[TelemetryFilter, string[]]>([
		['all', ['tap Login', 'wait for Home', 'screenshot pixel-7', 'type "ada"', 'read the tree']],
		['driving', ['tap Login', 'type "ada"']],
		['context', ['screenshot pixel-7', 'read the tree']]
	])('under "%s" shows %j, newest first', (filter, summaries) => {
		render(TelemetryStream, { props: { log, filter, onfilter: () => {} } });
		expect(shownSummaries()).toEqual(summaries);
		expect(screen.queryByText(STANDBY)).toBeNull();
	});

	it('stands by while nothing passes the filter, even with entries in the log', () => {
		const { unmount } = render(TelemetryStream, { props: { log: [], filter: 'all', onfilter: () => {} } });
		expect(screen.getByText(STANDBY)).toBeTruthy();
		unmount();

		render(TelemetryStream, { props: { log: [entry('w', 'waitFor', 'wait')], filter: 'context', onfilter: () => {} } });
		expect(screen.getByText(STANDBY)).toBeTruthy();
		expect(screen.queryAllByRole('listitem')).toHaveLength(0);
	});

	it('keeps an open row open as new entries arrive, and forgets it once filtered out', async () => {
		const { rerender } = render(TelemetryStream, { props: { log, filter: 'all', onfilter: () => {} } });
		const row = () => screen.getByRole('button', { name: /screenshot pixel-7/ });

		await fireEvent.click(row());
		expect(row().getAttribute('aria-expanded')).toBe('true');

		await rerender({ log: [entry('e6', 'swipe', 'swipe up'), ...log] });
		expect(shownSummaries()[0]).toBe('swipe up');
		expect(row().getAttribute('aria-expanded')).toBe('true');
		expect(screen.getByRole('img', { name: 'screenshot' })).toBeTruthy();

		await rerender({ filter: 'driving' });
		await rerender({ filter: 'all' });
		expect(row().getAttribute('aria-expanded')).toBe('false');
	});
});
