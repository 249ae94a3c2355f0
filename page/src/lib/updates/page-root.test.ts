// The page root inside the desktop host: it starts the sign-in and one
// silent update check when mounted, and shows the update banner above the
// sign-in gate. The host's side of the IPC is in place before any of the
// page's modules load, as the host's script puts it there at document start.
import { render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { auth } from '$lib/account/auth.svelte';
import DeckPage from '$lib/deck/DeckPage.svelte';

const host = vi.hoisted(() => {
	const calls: { op: string; args: unknown }[] = [];
	/** The answer to the next update check. */
	const next: { check: () => unknown } = { check: () => null };
	window.__veloranIpc = {
		async invoke(op: string, args?: unknown) {
			calls.push({ op, args });
			return op === 'updater.check' ? next.check() : null;
		},
		listen: () => () => {}
	};
	return { calls, next };
});

// Marks in the call log where the page root starts the sign-in.
const init = auth.init.bind(auth);
vi.spyOn(auth, 'init').mockImplementation(() => {
	host.calls.push({ op: '(auth.init)', args: undefined });
	return init();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const banner = () => screen.queryByRole('status', { name: 'Update' });

describe('DeckPage updates', () => {
	// [case, the host's answer to the check, banner text]
	const starts: [string, () => unknown, string | null][] = [
		[
			'an update found at start is offered above the gate',
			() => ({ rid: 1, currentVersion: '0.1.9', version: '0.2.0', date: null, body: null, rawJson: {} }),
			'Update available — v0.2.0 Later Install & restart'
		],
		['no update: nothing shows', () => null, null],
		[
			'a failed check: nothing shows',
			() => {
				throw new Error('Could not fetch a valid release JSON from the remote');
			},
			null
		]
	];

	it.each(starts)('%s', async (_case, answer, text) => {
		host.calls.length = 0;
		host.next.check = answer;
		const { unmount } = render(DeckPage);
		await settle();

		const ops = host.calls.map(({ op }) => op);
		expect(ops.filter((op) => op === 'updater.check')).toHaveLength(1);
		// The sign-in starts first; the check does not wait for it to end.
		expect(ops.slice(0, 2)).toEqual(['(auth.init)', 'updater.check']);
		expect(host.calls.find(({ op }) => op === 'updater.check')?.args).toBeUndefined();

		const gate = await screen.findByRole('button', { name: 'Sign in with Keyharbor →' });
		if (text === null) {
			expect(banner()).toBeNull();
		} else {
			expect(banner()?.textContent?.replace(/\s+/g, ' ').trim()).toBe(text);
			// The banner comes first in the page root, before the gate.
			expect(banner()!.parentElement?.firstElementChild).toBe(banner());
			expect(banner()!.compareDocumentPosition(gate) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
		}
		unmount();
	});
});
