import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ControlMode } from '$lib/bridge/protocol';
import type { Account } from './auth.svelte';
import DeckHeader from './DeckHeader.svelte';
import type { User } from './records';

// The store's own record types, so the header keeps accepting what the root hands it.
type HeaderProps = {
	sessionId: string;
	actionCount: number;
	mode: ControlMode;
	connected: boolean;
	user: User | null;
	account: Account | null;
};

const person = (email: string): User => ({ id: 'u1', email, firstName: null, lastName: null });

function show(overrides: Partial<HeaderProps> & Record<string, unknown> = {}) {
	const calls = { onmode: vi.fn(), onsettings: vi.fn(), onsignout: vi.fn() };
	const props = {
		sessionId: '7f3a9c21-54be-4d0e',
		actionCount: 0,
		mode: 'co-pilot' as ControlMode,
		connected: true,
		user: person('ada@example.com'),
		account: null,
		...calls,
		...overrides
	};
	return { ...calls, ...render(DeckHeader, { props }) };
}

/** The value under a readout's caption. */
const readout = (caption: string) => screen.getByText(caption).nextElementSibling?.textContent;
const avatar = () => screen.getByRole('button', { name: 'Account' });
const menu = () => screen.queryByRole('menu', { name: 'Account' });
const layer = (container: HTMLElement) => container.querySelector<HTMLElement>('.layer');

afterEach(() => vi.useRealTimers());

describe('DeckHeader readouts', () => {
	it('shows the short session, the driven count and a UTC clock that ticks each second', async () => {
		vi.useFakeTimers();
		vi.setSystemTime(new Date('2024-03-09T00:07:05.250Z'));
		const { rerender, unmount } = show({ actionCount: 12 });

		expect(readout('Session')).toBe('7f3a9c21');
		expect(readout('Driven')).toBe('12');
		expect(readout('UTC')).toBe('00:07:05');

		await vi.advanceTimersByTimeAsync(1000);
		expect(readout('UTC')).toBe('00:07:06');
		await vi.advanceTimersByTimeAsync(59_000);
		expect(readout('UTC')).toBe('00:08:05');

		await rerender({ sessionId: '', actionCount: 13 });
		expect(readout('Session')).toBe('—');
		expect(readout('Driven')).toBe('13');

		unmount();
		expect(vi.getTimerCount()).toBe(0);
	});
});

describe('DeckHeader control mode', () => {
	const pressed = () =>
		within(screen.getByRole('group', { name: 'Control mode' }))
			.getAllByRole('button')
			.map((b) => [b.textContent?.trim(), b.getAttribute('aria-pressed'), b.title]);

	it('offers the three modes in order, marks the given one and asks for the clicked one', async () => {
		const { onmode, rerender } = show({ mode: 'co-pilot' });
		expect(pressed()).toEqual([
			['Manual', 'false', 'Approve every action'],
			['Co-pilot', 'true', 'Approve only mutations'],
			['Auto', 'false', 'Run everything unattended']
		]);

		await fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
		expect(onmode).toHaveBeenCalledWith('auto-pilot');
		// The header shows the mode it is given, not the one clicked.
		expect(screen.getByRole('button', { name: 'Co-pilot' }).getAttribute('aria-pressed')).toBe('true');

		// A mode reported from elsewhere moves the mark.
		await rerender({ mode: 'manual' });
		expect(pressed().map(([label, on]) => [label, on])).toEqual([
			['Manual', 'true'],
			['Co-pilot', 'false'],
			['Auto', 'false']
		]);
	});
});

describe('DeckHeader link indicator', () => {
	it('reads LINK while connected and NO LINK otherwise', async () => {
		const { rerender } = show({ connected: true });
		expect(screen.getByText('LINK')).toBeTruthy();
		expect(screen.queryByText('NO LINK')).toBeNull();

		await rerender({ connected: false });
		expect(screen.getByText('NO LINK')).toBeTruthy();
		expect(screen.queryByText('LINK')).toBeNull();
	});
});

describe('DeckHeader account', () => {
	// [case, user, account, avatar letter, e-mail line in the menu]
	const people: [string, HeaderProps['user'], HeaderProps['account'], string, string][] = [
		['the user e-mail', person('ada@example.com'), { email: 'x@example.com' }, 'A', 'ada@example.com'],
		['no user: the account e-mail', null, { email: 'zoe@example.com' }, 'Z', 'zoe@example.com'],
		['no user, account without e-mail', null, { plan: 'team' }, 'A', 'account'],
		['a user whose e-mail is empty', person(''), { email: 'zoe@example.com' }, '?', '']
	];

	it.each(people)('%s', async (_case, user, account, letter, line) => {
		const { container } = show({ user, account });
		expect(avatar().textContent?.trim()).toBe(letter);

		await fireEvent.click(avatar());
		const email = container.querySelector('[role="menu"] .email');
		expect(email?.textContent).toBe(line);
	});

	it('opens the menu from the avatar and closes it by the avatar, a click beside it, or Escape', async () => {
		const { container } = show();
		expect(menu()).toBeNull();
		expect(avatar().getAttribute('aria-expanded')).toBe('false');

		await fireEvent.click(avatar());
		expect(menu()).not.toBeNull();
		expect(avatar().getAttribute('aria-expanded')).toBe('true');
		expect(within(menu()!).getByText('ada@example.com')).toBeTruthy();
		await fireEvent.click(avatar());
		expect(menu()).toBeNull();

		await fireEvent.click(avatar());
		await fireEvent.click(layer(container)!);
		expect(menu()).toBeNull();
		expect(layer(container)).toBeNull();

		await fireEvent.click(avatar());
		await fireEvent.keyDown(window, { key: 'Escape' });
		expect(menu()).toBeNull();
		expect(document.activeElement).toBe(avatar());
	});

	it('moves between the items with the arrow keys', async () => {
		show();
		await fireEvent.click(avatar());
		const [settings, signOut] = within(menu()!).getAllByRole('menuitem');
		expect(document.activeElement).toBe(settings);
		await fireEvent.keyDown(settings, { key: 'ArrowDown' });
		expect(document.activeElement).toBe(signOut);
		await fireEvent.keyDown(signOut, { key: 'ArrowDown' });
		expect(document.activeElement).toBe(settings);
		await fireEvent.keyDown(settings, { key: 'ArrowUp' });
		expect(document.activeElement).toBe(signOut);
	});

	it('"Sign out" closes the menu and signs out', async () => {
		const { onsignout, onsettings } = show();
		await fireEvent.click(avatar());
		await fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
		expect(onsignout).toHaveBeenCalledTimes(1);
		expect(onsettings).not.toHaveBeenCalled();
		expect(menu()).toBeNull();
	});

	it('"Settings" closes the menu and shows the settings panel after the header until the panel closes', async () => {
		const settings = createRawSnippet((close: () => (() => void)) => ({
			render: () => '<div role="dialog" aria-label="Settings"><button>Close</button></div>',
			setup: (node) => {
				const button = node.querySelector('button')!;
				const onclick = () => close()();
				button.addEventListener('click', onclick);
				return () => button.removeEventListener('click', onclick);
			}
		}));
		const { onsettings, container } = show({ settings });
		expect(screen.queryByRole('dialog')).toBeNull();

		await fireEvent.click(avatar());
		await fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
		expect(onsettings).toHaveBeenCalledTimes(1);
		expect(menu()).toBeNull();
		const dialog = screen.getByRole('dialog', { name: 'Settings' });
		expect(container.querySelector('header')?.contains(dialog)).toBe(false);

		await fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
		expect(screen.queryByRole('dialog')).toBeNull();
	});
});

describe('DeckHeader brand group', () => {
	it('places the project switcher after the brand', () => {
		const switcher = createRawSnippet(() => ({ render: () => '<button>Default project</button>' }));
		show({ switcher });
		const header = screen.getByRole('banner');
		expect(within(header).getByText('Flight Deck')).toBeTruthy();
		expect(within(header).getByRole('button', { name: 'Default project' })).toBeTruthy();
	});
});
