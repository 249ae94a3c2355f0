import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import type { GateStatus } from './header-rules';
import SignInGate from './SignInGate.svelte';

function show(status: GateStatus, error: string | null = null) {
	const calls = { onsignin: vi.fn(), onreopen: vi.fn(), oncancel: vi.fn() };
	const view = render(SignInGate, { props: { status, error, ...calls } });
	return { ...calls, ...view };
}

const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent?.trim());
const heading = () => screen.queryByRole('heading')?.textContent ?? null;

describe('SignInGate', () => {
	// [status, heading, buttons, status line]
	const screens: [GateStatus, string | null, string[], string | null][] = [
		['loading', null, [], 'Restoring your session…'],
		['authorizing', 'Continue in your browser', ['Reopen browser', 'Cancel'], 'Waiting for sign-in…'],
		['signedout', 'Sign in to Veloran', ['Sign in with Keyharbor →'], null]
	];

	it.each(screens)('%s shows its own screen', (status, title, names, line) => {
		show(status);
		expect(heading()).toBe(title);
		expect(buttons()).toEqual(names);
		expect(screen.queryByRole('status')?.textContent?.trim() ?? null).toBe(line);
		// The brand head and the footer frame every screen.
		expect(screen.getByText('Flight Deck')).toBeTruthy();
		expect(screen.getByText('Secured by Keyharbor')).toBeTruthy();
	});

	it('sign-in screen: explains where sign-in happens and starts it', async () => {
		const { onsignin, onreopen, oncancel } = show('signedout');
		expect(
			screen.getByText(
				"Sign in with your Corvane account to open the flight deck. We'll take you to a secure Keyharbor page in your browser."
			)
		).toBeTruthy();
		expect(screen.getByText('New to Veloran? You can create an account on the same page.')).toBeTruthy();

		await fireEvent.click(screen.getByRole('button', { name: 'Sign in with Keyharbor →' }));
		expect(onsignin).toHaveBeenCalledTimes(1);
		expect(onreopen).not.toHaveBeenCalled();
		expect(oncancel).not.toHaveBeenCalled();
	});

	it('waiting screen: reopens the browser or cancels', async () => {
		const { onsignin, onreopen, oncancel } = show('authorizing');
		expect(
			screen.getByText(
				"We opened Keyharbor in your browser to sign in securely. Come back here once you've approved access — the flight deck unlocks automatically."
			)
		).toBeTruthy();

		await fireEvent.click(screen.getByRole('button', { name: 'Reopen browser' }));
		expect(onreopen).toHaveBeenCalledTimes(1);
		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		expect(oncancel).toHaveBeenCalledTimes(1);
		expect(onsignin).not.toHaveBeenCalled();
	});

	it('shows the error as plain text on the sign-in and waiting screens, never while restoring', async () => {
		const error = 'access_denied <img src=x onerror=alert(1)>';
		const { rerender, container } = show('signedout', error);
		expect(screen.getByRole('alert').textContent).toBe(error);
		expect(container.querySelector('img')).toBeNull();

		await rerender({ status: 'authorizing', error });
		expect(screen.getByRole('alert').textContent).toBe(error);

		await rerender({ status: 'loading', error });
		expect(screen.queryByRole('alert')).toBeNull();
		expect(screen.getByText('Restoring your session…')).toBeTruthy();

		await rerender({ status: 'signedout', error: null });
		expect(screen.queryByRole('alert')).toBeNull();
	});

	it('follows the status: cancelling goes straight back to the sign-in screen', async () => {
		const { rerender } = show('authorizing');
		await rerender({ status: 'signedout', error: null });
		expect(heading()).toBe('Sign in to Veloran');
		expect(screen.queryByText('Waiting for sign-in…')).toBeNull();
	});
});
