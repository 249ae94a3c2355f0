// The panel against the real bridge client (its socket stood in for by a
// transport the test speaks through as the daemon), the real project and
// update stores (the updater's host calls faked), and the web view's own
// clipboard.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { relayUrl } from '$lib/account/settings';
import { BridgeClient } from '$lib/bridge/bridge.svelte';
import { ProjectStore } from '$lib/projects/projects.svelte';
import type { BridgeTransport, TransportHandlers } from '$lib/bridge/transport';
import { FakeUpdateHost, update } from '$lib/updates/fake-host';
import { UpdateStore } from '$lib/updates/updates.svelte';
import SettingsPanel from './SettingsPanel.svelte';
import { ClearanceNotifier } from '$lib/deck/clearance/clearance-notifier.svelte';

/** The daemon's end of one bridge client. */
class Daemon {
	readonly sent: unknown[] = [];
	#handlers: TransportHandlers | null = null;
	readonly transport: BridgeTransport = {
		open: (_url, handlers) => {
			this.#handlers = handlers;
			return { send: (text) => this.sent.push(JSON.parse(text)), close: () => {} };
		},
		forgetFrames: () => {},
		keepFrames: () => {},
		heldImage: () => Promise.resolve(null)
	};

	open() {
		this.#handlers!.open();
	}

	/** Messages arrive as texts and apply a moment later, as from a socket. */
	async say(...messages: object[]) {
		this.#handlers!.receive(messages.map((m) => JSON.stringify(m)));
		await vi.advanceTimersByTimeAsync(0);
	}
}

interface Setup {
	insideHost?: boolean;
	version?: () => Promise<string>;
	token?: string;
	user?: { email?: unknown } | null;
	account?: { email?: unknown } | null;
}

let clients: BridgeClient[] = [];

function open(setup: Setup = {}) {
	const daemon = new Daemon();
	const bridge = new BridgeClient(() => daemon.transport);
	clients.push(bridge);
	const projects = new ProjectStore();
	const updateHost = new FakeUpdateHost(setup.insideHost ?? false);
	const updates = new UpdateStore(updateHost);
	const getVersion = vi.fn(setup.version ?? (() => Promise.resolve('0.1.9')));
	const close = vi.fn();
	const auth = {
		token: setup.token ?? 'tok-1',
		user: setup.user === undefined ? { id: 'u1', email: 'ada@example.com', firstName: null, lastName: null } : setup.user,
		account: setup.account ?? null
	} as never;
	const props = {
		close,
		bridge,
		auth,
		projects,
		updates,
		notifier: new ClearanceNotifier(),
		host: { insideHost: setup.insideHost ?? false, getVersion }
	};
	const view = render(SettingsPanel, { props });
	return { ...view, daemon, bridge, projects, updateHost, updates, getVersion, close, props };
}

const dialog = () => screen.getByRole('dialog', { name: 'Settings' });
/** The debug list's values by term, as one line of text each. */
function debugValues() {
	const list = dialog().querySelector('dl')!;
	return Object.fromEntries(
		[...list.querySelectorAll('dt')].map((dt) => [
			dt.textContent,
			dt.nextElementSibling!.textContent!.replace(/\s+/g, ' ').trim()
		])
	);
}
const pill = (term: string) =>
	[...dialog().querySelectorAll('dt')].find((dt) => dt.textContent === term)!.nextElementSibling!.querySelector('.pill')!;
const button = (name: string | RegExp) => within(dialog()).getByRole('button', { name });
const remoteSwitch = () => within(dialog()).getByRole('switch', { name: 'Remote control' }) as HTMLInputElement;

beforeEach(() => {
	vi.useFakeTimers();
	localStorage.clear();
});

afterEach(() => {
	for (const client of clients) client.dispose();
	clients = [];
	vi.useRealTimers();
	vi.restoreAllMocks();
});

describe('SettingsPanel', () => {
	it('is a dialog that the backdrop and the close button ask to close, and nothing else', async () => {
		const { close } = open();
		expect(within(dialog()).getByRole('heading', { name: 'Settings' })).toBeTruthy();
		await fireEvent.keyDown(window, { key: 'Escape' });
		expect(close).not.toHaveBeenCalled();

		await fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
		await fireEvent.click(button('Close'));
		expect(close).toHaveBeenCalledTimes(2);
		// Closing is the header's business: the panel is still there.
		expect(dialog()).toBeTruthy();
	});

	it('lists the debug facts and follows the deck as it changes', async () => {
		const { daemon, bridge, projects } = open();
		projects.add('Staging', 'ws://10.0.0.5:7878');
		bridge.connect(projects.active.bridgeUrl);
		await vi.advanceTimersByTimeAsync(0);

		// Not linked yet: the address is shown all the same.
		expect(debugValues()).toEqual({
			Version: '—',
			Daemon: 'NO LINK ws://10.0.0.5:7878',
			Relay: 'off',
			Session: '—',
			Devices: '0'
		});
		expect(pill('Daemon').classList.contains('good')).toBe(false);

		daemon.open();
		const device = (id: string) => ({ id, name: id, platform: 'android', viewport: { width: 1, height: 1 }, devicePixelRatio: 1 });
		await daemon.say(
			{ type: 'hello', sessionId: '7f3a9c21-54be-4d0e-9a77', mode: 'manual' },
			{ type: 'devices', devices: [device('a'), device('b')] },
			{ type: 'relayStatus', connected: false, error: 'token rejected' }
		);
		expect(debugValues()).toEqual({
			Version: '—',
			Daemon: 'linked ws://10.0.0.5:7878',
			Relay: 'off token rejected',
			Session: '7f3a9c21-54be-4d0e-9a77',
			Devices: '2'
		});
		expect(pill('Daemon').classList.contains('good')).toBe(true);
		expect(pill('Relay').classList.contains('good')).toBe(false);
		expect(within(dialog()).getByText('token rejected').classList.contains('relay-error')).toBe(true);

		await daemon.say({ type: 'relayStatus', connected: true });
		expect(debugValues().Relay).toBe('connected');
		expect(pill('Relay').classList.contains('good')).toBe(true);
	});

	// [case, inside the host, the host's answer, version shown, asks]
	const versions: [string, boolean, () => Promise<string>, string, number][] = [
		['inside the host: its answer', true, () => Promise.resolve('0.2.0'), '0.2.0', 1],
		['inside the host, when the query fails: "—"', true, () => Promise.reject(new Error('app.version: refused')), '—', 1],
		['outside the host: "—", without asking', false, () => Promise.resolve('0.2.0'), '—', 0]
	];

	it.each(versions)('shows the version %s', async (_case, insideHost, version, shown, asks) => {
		const { getVersion, unmount } = open({ insideHost, version });
		await vi.advanceTimersByTimeAsync(0);
		expect(debugValues().Version).toBe(shown);
		expect(getVersion).toHaveBeenCalledTimes(asks);
		unmount();
	});

	it('asks for the version again at each opening', async () => {
		const first = open({ insideHost: true });
		first.unmount();
		const second = open({ insideHost: true });
		await vi.advanceTimersByTimeAsync(0);
		expect(first.getVersion).toHaveBeenCalledTimes(1);
		expect(second.getVersion).toHaveBeenCalledTimes(1);
		expect(debugValues().Version).toBe('0.1.9');
	});
});

describe('SettingsPanel preferences', () => {
	it('offers the three modes with their descriptions, marks the current one and sets the clicked one', async () => {
		const { daemon, bridge } = open();
		bridge.connect();
		daemon.open();
		const group = within(dialog()).getByRole('group', { name: 'Control mode' });
		const modes = () =>
			within(group)
				.getAllByRole('button')
				.map((b) => [b.textContent?.trim(), b.getAttribute('aria-pressed'), b.title]);
		expect(modes()).toEqual([
			['Manual', 'false', 'Approve every action'],
			['Co-pilot', 'true', 'Approve only mutations'],
			['Auto', 'false', 'Run everything unattended']
		]);

		await fireEvent.click(within(group).getByRole('button', { name: 'Auto' }));
		expect(bridge.mode).toBe('auto-pilot');
		expect(daemon.sent.at(-1)).toEqual({ type: 'setMode', mode: 'auto-pilot' });
		expect(modes().map(([label, on]) => [label, on])).toEqual([
			['Manual', 'false'],
			['Co-pilot', 'false'],
			['Auto', 'true']
		]);

		// A mode reported by the daemon moves the mark too.
		await daemon.say({ type: 'modeChanged', mode: 'manual' });
		expect(modes()[0][1]).toBe('true');
	});

	it('switches remote control on with the token, stands on only once the daemon reports it, and off again', async () => {
		const { daemon, bridge } = open({ token: 'tok-7' });
		bridge.connect();
		daemon.open();
		expect(remoteSwitch().checked).toBe(false);

		await fireEvent.click(remoteSwitch());
		expect(daemon.sent.at(-1)).toEqual({ type: 'enableRelay', token: 'tok-7', relayUrl });
		expect(remoteSwitch().checked).toBe(false);

		await daemon.say({ type: 'relayStatus', connected: true });
		expect(remoteSwitch().checked).toBe(true);

		await fireEvent.click(remoteSwitch());
		expect(daemon.sent.at(-1)).toEqual({ type: 'disableRelay' });
		expect(remoteSwitch().checked).toBe(false);
		expect(bridge.relay).toEqual({ connected: false });
	});

	it('remembers the relay asked for while the daemon is not linked, and asks for it once linked', async () => {
		const { daemon, bridge } = open({ token: 'tok-7' });
		bridge.connect();
		await fireEvent.click(remoteSwitch());
		expect(daemon.sent).toEqual([]);

		daemon.open();
		expect(daemon.sent).toEqual([{ type: 'requestDevices' }, { type: 'enableRelay', token: 'tok-7', relayUrl }]);
	});

	it('asks for nothing without a token', async () => {
		const { daemon, bridge } = open({ token: '' });
		bridge.connect();
		daemon.open();
		await fireEvent.click(remoteSwitch());
		expect(daemon.sent).toEqual([{ type: 'requestDevices' }]);
		expect(remoteSwitch().checked).toBe(false);
	});
});

describe('SettingsPanel clearance notifications', () => {
	it('switches desktop notifications for clearance off and on, on by default and kept across starts', async () => {
		const { props } = open();
		const toggle = () => within(dialog()).getByRole('switch', { name: 'Desktop notifications for clearance' }) as HTMLInputElement;
		expect(toggle().checked).toBe(true);
		await fireEvent.click(toggle());
		expect(props.notifier.enabled).toBe(false);
		expect(toggle().checked).toBe(false);
		expect(new ClearanceNotifier().enabled).toBe(false);
		await fireEvent.click(toggle());
		expect(props.notifier.enabled).toBe(true);
	});
});

describe('SettingsPanel update check', () => {
	const note = () => dialog().querySelector('.note');

	it('runs a check by hand, reads "Checking…" meanwhile and notes the outcome', async () => {
		const { updateHost } = open({ insideHost: true });
		expect(note()).toBeNull();

		await fireEvent.click(button('Check for updates'));
		expect(updateHost.calls).toEqual([['check']]);
		expect(button('Checking…')).toBeTruthy();
		expect(note()).toBeNull();

		// [host answer, note, its tone]
		const outcomes: [Parameters<FakeUpdateHost['answer']>[0], string, string][] = [
			[update('1.4.2'), 'Update v1.4.2 available — see the banner up top.', 'good'],
			[null, "You're on the latest version.", 'plain'],
			[new Error('Could not fetch a valid release JSON from the remote'), 'Could not fetch a valid release JSON from the remote', 'bad']
		];
		for (const [index, [answer, text, tone]] of outcomes.entries()) {
			if (index > 0) await fireEvent.click(button('Check for updates'));
			updateHost.answer(answer);
			await vi.advanceTimersByTimeAsync(0);
			expect(button('Check for updates')).toBeTruthy();
			expect([note()?.textContent, note()?.className.includes(tone)]).toEqual([text, true]);
		}
	});

	it('keeps the error of a failed silent check out of sight, and the note goes with a dismiss', async () => {
		const { updateHost, updates } = open({ insideHost: true });
		const silent = updates.check(true);
		updateHost.answer(new Error('offline'));
		await silent;
		await vi.advanceTimersByTimeAsync(0);
		expect(updates.error).toBe('offline');
		expect(note()).toBeNull();

		await fireEvent.click(button('Check for updates'));
		updateHost.answer(null);
		await vi.advanceTimersByTimeAsync(0);
		expect(note()?.textContent).toBe("You're on the latest version.");
		updates.dismiss();
		await vi.advanceTimersByTimeAsync(0);
		expect(note()).toBeNull();
	});

	it('offers no check while an update installs, and again once the install failed', async () => {
		const { updateHost, updates } = open({ insideHost: true });
		const checked = updates.check();
		updateHost.answer(update('1.4.2', 3));
		await checked;
		const installed = updates.install();
		await vi.advanceTimersByTimeAsync(0);
		expect((button('Check for updates') as HTMLButtonElement).disabled).toBe(true);
		await fireEvent.click(button('Check for updates'));
		expect(updateHost.calls).toEqual([['check'], ['downloadAndInstall', 3]]);

		updateHost.downloads[0].reject(new Error('The signature verification failed'));
		await installed;
		await vi.advanceTimersByTimeAsync(0);
		expect((button('Check for updates') as HTMLButtonElement).disabled).toBe(false);
		expect(note()?.textContent).toBe('The signature verification failed');
	});

	it('changes nothing outside the host', async () => {
		const { updateHost } = open({ insideHost: false });
		await fireEvent.click(button('Check for updates'));
		await vi.advanceTimersByTimeAsync(0);
		expect(button('Check for updates')).toBeTruthy();
		expect(note()).toBeNull();
		expect(updateHost.calls).toEqual([]);
	});
});

describe('SettingsPanel diagnostics', () => {
	it('copies six lines of what the panel shows', async () => {
		const { daemon, bridge } = open({ insideHost: true, user: null, account: { email: 'team@example.com' } });
		bridge.connect();
		daemon.open();
		await daemon.say(
			{ type: 'hello', sessionId: '', mode: 'auto-pilot' },
			{ type: 'relayStatus', connected: false, error: 'token rejected' }
		);
		await fireEvent.click(button('Copy diagnostics'));
		await vi.advanceTimersByTimeAsync(0);

		expect(await navigator.clipboard.readText()).toBe(
			[
				'Veloran 0.1.9',
				'account: team@example.com',
				'daemon: linked @ ws://127.0.0.1:7878',
				`relay: off — token rejected @ ${relayUrl}`,
				'session: — · mode: auto-pilot · driven: 0',
				'devices: 0'
			].join('\n')
		);
		expect(debugValues().Session).toBe('—');
	});

	it('reads "Copied ✓" for 1500 ms after each copy, cleared when the first timer ends', async () => {
		open();
		await fireEvent.click(button('Copy diagnostics'));
		await vi.advanceTimersByTimeAsync(0);
		expect(button('Copied ✓')).toBeTruthy();

		await vi.advanceTimersByTimeAsync(1000);
		await fireEvent.click(button('Copied ✓'));
		await vi.advanceTimersByTimeAsync(499);
		expect(button('Copied ✓')).toBeTruthy();
		await vi.advanceTimersByTimeAsync(1);
		expect(button('Copy diagnostics')).toBeTruthy();
		// The second timer ends later with nothing left to clear.
		await vi.advanceTimersByTimeAsync(1000);
		expect(button('Copy diagnostics')).toBeTruthy();
	});

	it('shows nothing when the clipboard refuses, and the flag stays as it was', async () => {
		open();
		const refuse = () =>
			vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValueOnce(new DOMException('denied', 'NotAllowedError'));
		const copy = async (label: string) => {
			await fireEvent.click(button(label));
			await vi.advanceTimersByTimeAsync(0);
		};

		refuse();
		await copy('Copy diagnostics');
		expect(button('Copy diagnostics')).toBeTruthy();
		expect(within(dialog()).queryByText(/denied/)).toBeNull();

		await copy('Copy diagnostics');
		refuse();
		await copy('Copied ✓');
		expect(button('Copied ✓')).toBeTruthy();
	});
});
