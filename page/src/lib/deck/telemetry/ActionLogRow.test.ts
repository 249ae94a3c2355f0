import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import ActionLogRow from './ActionLogRow.svelte';
import type { ActionLogEntry, ActionResult } from '$lib/bridge/protocol';

const at = new Date(2024, 4, 17, 14, 5, 9).getTime();

function entry(type: string, result: ActionResult, extra: Partial<ActionLogEntry> = {}): ActionLogEntry {
	return {
		id: 'e-1',
		at,
		action: { type, device: 'pixel-7' },
		result,
		gated: false,
		summary: `${type} on pixel-7`,
		durationMs: 84,
		...extra
	};
}

const head = () => screen.getByRole('button');
const caret = () => head().querySelector('.caret')?.textContent ?? null;

async function open(e: ActionLogEntry) {
	const view = render(ActionLogRow, { props: { entry: e } });
	await fireEvent.click(head());
	return view;
}

describe('ActionLogRow', () => {
	it('shows time, summary, gated tag, kind and duration in its head', () => {
		render(ActionLogRow, { props: { entry: entry('tap', { ok: true, kind: 'ack' }, { gated: true }) } });

		expect(head().textContent?.replace(/\s+/g, ' ').trim()).toBe('14:05:09 tap on pixel-7 GATED ack 84ms');
		expect(screen.getByText('GATED')).toBeTruthy();
	});

	it.each<[string, ActionResult, boolean]>([
		['an ack', { ok: true, kind: 'ack' }, false],
		['an unknown kind', { ok: true, kind: 'scrolled' }, false],
		['a failed ack', { ok: false, error: { code: 'E', message: 'm' } }, true],
		['an image', { ok: true, kind: 'image', image: { format: 'png', base64: 'AAAA' } }, true],
		['a tree', { ok: true, kind: 'tree', tree: { mode: 'a11y', nodeCount: 1, text: 't' } }, true],
		['a layout', { ok: true, kind: 'layout', layout: { summary: 's' } }, true],
		['tokens', { ok: true, kind: 'tokens', tokens: { tokens: {} } }, true],
		['a comparison', { ok: true, kind: 'comparison', comparison: {} }, true]
	])('%s opens on click only when expandable', async (_, result, expandable) => {
		render(ActionLogRow, { props: { entry: entry('tap', result) } });
		expect(caret()).toBe(expandable ? '▸' : null);
		expect(head().getAttribute('aria-expanded')).toBe('false');

		await fireEvent.click(head());
		expect(head().getAttribute('aria-expanded')).toBe(String(expandable));
		expect(caret()).toBe(expandable ? '▾' : null);

		await fireEvent.click(head());
		expect(head().getAttribute('aria-expanded')).toBe('false');
		expect(caret()).toBe(expandable ? '▸' : null);
	});

	it('opens a screenshot as a picture of its format', async () => {
		await open(entry('screenshot', { ok: true, kind: 'image', image: { format: 'webp', base64: 'UklGRg==' } }));
		const img = screen.getByRole('img', { name: 'screenshot' });
		expect(img.getAttribute('src')).toBe('data:image/webp;base64,UklGRg==');
	});

	it('opens an unchanged screenshot to an empty detail', async () => {
		await open(entry('screenshot', { ok: true, kind: 'image', image: { format: 'png', base64: 'AAAA', unchanged: true } }));
		expect(head().getAttribute('aria-expanded')).toBe('true');
		expect(screen.queryByRole('img')).toBeNull();
		expect(document.getElementById(head().getAttribute('aria-controls') ?? '')?.textContent?.trim()).toBe('');
	});

	it('opens a tree with its mode and node count above the text', async () => {
		const text = '<Button onclick="x">Login</Button>\n  Text';
		const { container } = await open(entry('getUiTree', { ok: true, kind: 'tree', tree: { mode: 'semantics', nodeCount: 42, text } }));
		expect(screen.getByText('semantics tree · 42 nodes')).toBeTruthy();
		const pre = container.querySelector('pre');
		expect(pre?.textContent).toBe(text);
		// Bridge text is text, never markup.
		expect(pre?.children).toHaveLength(0);
	});

	it('opens a layout, tokens and a comparison as indented JSON', async () => {
		const layout = { summary: '2 overflowing boxes', boxes: [{ id: 'hdr', w: 412 }] };
		const first = await open(entry('getLayout', { ok: true, kind: 'layout', layout }));
		expect(screen.getByText('2 overflowing boxes')).toBeTruthy();
		expect(first.container.querySelector('pre')?.textContent).toBe(JSON.stringify(layout, null, 2));
		first.unmount();

		const second = await open(entry('getDesignTokens', { ok: true, kind: 'tokens', tokens: { tokens: { radius: 8 } } }));
		expect(second.container.querySelector('pre')?.textContent).toBe('{\n  "radius": 8\n}');
		second.unmount();

		const third = await open(entry('compare', { ok: true, kind: 'comparison', comparison: { match: false } }));
		expect(third.container.querySelector('pre')?.textContent).toBe('{\n  "match": false\n}');
	});

	it.each<[string, ActionResult, string]>([
		['with a reason', { ok: false, error: { code: 'E_DENIED', message: 'not cleared', reason: 'denied in cockpit' } }, '⚠ E_DENIED: not cleared — denied in cockpit'],
		['without a reason', { ok: false, error: { code: 'E_TIMEOUT', message: 'waited 5000ms' } }, '⚠ E_TIMEOUT: waited 5000ms']
	])('opens a failure %s to its error line', async (_, result, line) => {
		await open(entry('screenshot', result));
		expect(screen.getByText('error')).toBeTruthy();
		expect(screen.getByText(line)).toBeTruthy();
	});

	it('shows entries with missing or malformed members', async () => {
		const odd = [
			{ id: 'x1' },
			{ id: 'x2', at: 'not a date', action: { type: 'getUiTree' }, result: { ok: true, kind: 'tree', tree: { mode: 'a11y' } } },
			{ id: 'x3', at: null, result: { ok: false } },
			{ id: 'x4', action: null, result: { ok: true, kind: 'image' }, summary: 42 }
		] as unknown as ActionLogEntry[];

		for (const e of odd) {
			const view = render(ActionLogRow, { props: { entry: e } });
			await fireEvent.click(head());
			expect(head().textContent).toContain('ms');
			view.unmount();
		}

		render(ActionLogRow, { props: { entry: odd[1] } });
		await fireEvent.click(head());
		expect(screen.getByText('a11y tree · nodes', { normalizer: (s) => s.replace(/\s+/g, ' ') })).toBeTruthy();
		// No time for a date that is none, no summary, and "ms" alone.
		expect(head().textContent?.replace(/\s+/g, ' ').trim()).toBe('tree ms ▾');
	});
});
