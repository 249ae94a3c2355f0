import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ClearanceDock from './ClearanceDock.svelte';
import { clearanceKey } from './clearance-keys';
import type { Approval } from '$lib/bridge/protocol';

const approval = (id: string, summary: string, device = 'pixel-7'): Approval => ({
	id,
	summary,
	action: { type: 'tap', device }
});

const three = () => [
	approval('ap-1', 'tap "Delete account"'),
	approval('ap-2', 'type "hunter2" into Password', 'iphone-15'),
	approval('ap-3', 'swipe left on Inbox')
];

const cards = () => screen.queryAllByRole('article', { name: 'Clearance requested' });
const summaries = () => cards().map((card) => card.querySelector('p')?.textContent);
/** The key hints a person sees on a card. */
const hints = (card: HTMLElement) => [...card.querySelectorAll('kbd')].map((k) => k.textContent);

describe('ClearanceDock', () => {
	it('brings the card a desktop notification asked for into view, with the focus, and says so', () => {
		const shown: string[] = [];
		render(ClearanceDock, { props: { pending: three(), ondecide: () => {}, showCard: 'ap-2', onshown: () => shown.push('shown') } });
		expect(document.activeElement).toBe(cards()[1]);
		expect(cards()[1].dataset.approval).toBe('ap-2');
		expect(shown).toEqual(['shown']);
	});

	let removeListener: (() => void) | undefined;
	afterEach(() => removeListener?.());

	it('is absent while nothing is pending', () => {
		render(ClearanceDock, { props: { pending: [], ondecide: () => {} } });
		expect(screen.queryByText('Pending clearance')).toBeNull();
		expect(screen.queryByRole('region')).toBeNull();
	});

	it('lists the approvals oldest first with the count, and hints keys on the oldest only', () => {
		render(ClearanceDock, { props: { pending: three(), ondecide: () => {} } });

		const dock = screen.getByRole('region', { name: 'Pending clearance' });
		expect(within(dock).getByText('Pending clearance')).toBeTruthy();
		expect(within(dock).getByText('3')).toBeTruthy();
		expect(summaries()).toEqual(['tap "Delete account"', 'type "hunter2" into Password', 'swipe left on Inbox']);

		const [first, second, third] = cards();
		expect(within(second).getByText('iphone-15')).toBeTruthy();
		expect(within(first).getByText('Clearance requested')).toBeTruthy();
		expect(hints(first)).toEqual(['A', 'D']);
		expect(hints(second)).toEqual([]);
		expect(hints(third)).toEqual([]);
		// The hints do not change what the buttons are called.
		expect(within(first).getByRole('button', { name: 'Approve' }).getAttribute('aria-keyshortcuts')).toBe('A');
		expect(within(second).getByRole('button', { name: 'Deny' }).hasAttribute('aria-keyshortcuts')).toBe(false);
	});

	it('approves and denies the card whose button is pressed', async () => {
		const ondecide = vi.fn();
		render(ClearanceDock, { props: { pending: three(), ondecide } });

		await fireEvent.click(within(cards()[1]).getByRole('button', { name: 'Approve' }));
		await fireEvent.click(within(cards()[2]).getByRole('button', { name: 'Deny' }));

		expect(ondecide.mock.calls).toEqual([
			['ap-2', true],
			['ap-3', false]
		]);
	});

	it('clears oldest first from the keyboard, moving the hints to the next card', async () => {
		// Wired as the page wires it: the rule decides, the oldest goes.
		let pending = three();
		const decided: [string, boolean][] = [];
		const { rerender } = render(ClearanceDock, { props: { pending, ondecide: () => {} } });
		const onkey = async (event: KeyboardEvent) => {
			const decision = clearanceKey(event, pending.length > 0);
			if (decision === null) return;
			decided.push([pending[0].id, decision === 'approve']);
			pending = pending.slice(1);
			await rerender({ pending });
		};
		window.addEventListener('keydown', onkey);
		removeListener = () => window.removeEventListener('keydown', onkey);

		const composer = document.body.appendChild(document.createElement('textarea'));
		await fireEvent.keyDown(composer, { key: 'a' });
		expect(decided).toEqual([]);

		await fireEvent.keyDown(within(cards()[0]).getByRole('button', { name: 'Deny' }), { key: 'a' });
		expect(decided).toEqual([['ap-1', true]]);
		expect(summaries()).toEqual(['type "hunter2" into Password', 'swipe left on Inbox']);
		expect(hints(cards()[0])).toEqual(['A', 'D']);
		expect(screen.getByText('2')).toBeTruthy();

		await fireEvent.keyDown(document.body, { key: 'D', shiftKey: true });
		await fireEvent.keyDown(document.body, { key: 'a', repeat: true });
		await fireEvent.keyDown(document.body, { key: 'a' });
		expect(decided).toEqual([
			['ap-1', true],
			['ap-2', false],
			['ap-3', true]
		]);
		expect(screen.queryByText('Pending clearance')).toBeNull();
		composer.remove();
	});

	it('shows approvals with missing or repeated members', () => {
		const odd = [
			{ id: 'ap-9', summary: 'no action here' },
			{ id: 'ap-9', action: { type: 'tap', device: 'pixel-7' } }
		] as unknown as Approval[];
		render(ClearanceDock, { props: { pending: odd, ondecide: () => {} } });

		expect(cards()).toHaveLength(2);
		expect(screen.getByText('no action here')).toBeTruthy();
		expect(screen.getByText('pixel-7')).toBeTruthy();
	});
});
