// Clearance from the desktop in the real window: a notification server of
// the tests' own on the test session's bus (tests/host/notification_standin),
// a bridge of the test's own that asks for approvals, and a second window
// that takes the focus from the cockpit.
import { execFileSync, type ChildProcess } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { clearanceBridge } from './lib/clearance-bridge.ts';
import { closeClearanceDesk, moveFocus, openClearanceDesk, shownWindow } from './lib/clearance-desk.ts';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { xdotool } from './lib/dialogs.ts';
import type { DevAuth } from './lib/dev-auth.ts';
import { NotificationServer } from './lib/notification-server.ts';
import { sleep, waitFor } from './lib/processes.ts';
import { clickButton, waitForText } from './lib/sign-in.ts';

describe('clearance from the desktop', () => {
	let cockpit: Cockpit;
	let auth: DevAuth;
	let server: NotificationServer;
	let bridge: Awaited<ReturnType<typeof clearanceBridge>>;
	let other: ChildProcess;
	let cockpitWindow: string;
	let otherWindow: string;

	const focusOn = (id: string, focused: boolean) => moveFocus(cockpit, id, focused);
	const urgent = () => /urgent|Urgency/i.test(execFileSync('xprop', ['-id', cockpitWindow, 'WM_HINTS'], { encoding: 'utf8' }));
	const cards = () =>
		cockpit.session.execute<string[]>(
			`return [...document.querySelectorAll('[aria-label="Pending clearance"] article')].map((card) => card.dataset.approval);`
		);

	beforeAll(async () => {
		({ cockpit, auth, server, bridge, other, cockpitWindow, otherWindow } = await openClearanceDesk('elsewhere'));
	}, 120_000);

	afterAll(() => closeClearanceDesk({ other, cockpit, bridge, server, auth }));

	test('with the window in front an approval stays in the dock: no notification, no urgency', async () => {
		await focusOn(cockpitWindow, true);
		bridge.ask('front-1');
		await waitFor('its card', async () => ((await cards()).includes('front-1') ? true : undefined));
		// A while in which no notification may come.
		await sleep(1000);
		expect(server.notified()).toEqual([]);
		expect(urgent()).toBe(false);
		await cockpit.session.pressKeys('a');
		await waitFor('the decision', () => (bridge.decisions().some((d) => d?.id === 'front-1') ? true : undefined));
	});

	test('away from the window, each approval gets a notification naming its device, its text escaped, and the window asks for attention', async () => {
		await focusOn(otherWindow, false);
		bridge.ask('away-1', 'tap <a href="https://evil.example">Pay</a> & <img src="x"> now');
		const notice = await waitFor('the notification', () => server.latestFor('Pay'));
		expect(notice).toMatchObject({
			appName: 'Veloran',
			icon: 'dev.veloran.cockpit',
			desktopEntry: 'dev.veloran.cockpit',
			summary: 'Pixel 8 Pro asks for clearance',
			body: 'tap &lt;a href="https://evil.example"&gt;Pay&lt;/a&gt; &amp; &lt;img src="x"&gt; now',
			actions: ['approve', 'Approve', 'deny', 'Deny', 'default', 'Show'],
			expireTimeout: 0
		});
		await waitFor('the urgency hint', () => (urgent() ? true : undefined));
	});

	test('Approve and Deny decide exactly the approval they name, as the dock does; a forged signal decides nothing', async () => {
		bridge.ask('away-2');
		bridge.ask('away-3');
		const second = await waitFor('the second notification', () => server.latestFor('tap away-2'));
		const third = await waitFor('the third notification', () => server.latestFor('tap away-3'));
		const first = server.latestFor('Pay')!;

		// Another program on the bus pretends to be the server.
		execFileSync('gdbus', ['emit', '--session', '--object-path', '/org/freedesktop/Notifications',
			'--signal', 'org.freedesktop.Notifications.ActionInvoked', `uint32 ${first.id}`, "'approve'"]);
		await server.command(`invoke ${second.id} approve`);
		await waitFor('the approval', () => (bridge.decisions().some((d) => d?.id === 'away-2') ? true : undefined));
		await server.command(`invoke ${third.id} deny`);
		await waitFor('the denial', () => (bridge.decisions().some((d) => d?.id === 'away-3') ? true : undefined));
		expect(bridge.decisions().filter((d) => d?.id.startsWith('away'))).toEqual([
			{ id: 'away-2', approve: true },
			{ id: 'away-3', approve: false, reason: 'denied in cockpit' }
		]);
		// Decided: their notifications go; the first one still waits.
		await waitFor('both withdrawn', () =>
			server.closed().includes(second.id) && server.closed().includes(third.id) ? true : undefined
		);
		expect(server.closed()).not.toContain(first.id);
		expect(await cards()).toEqual(['away-1']);
		// An action on a notification whose approval went decides nothing.
		await server.command(`invoke ${second.id} deny`);
		await sleep(500); // a while in which no decision may come
		expect(bridge.decisions().filter((d) => d?.id === 'away-2')).toHaveLength(1);
	});

	test('past three unseen one summary stands for all, and its default action brings the window with the card', async () => {
		const from = server.events.length;
		for (const id of ['burst-1', 'burst-2', 'burst-3']) bridge.ask(id);
		const summary = await waitFor('the summary', () => server.notified(from).find((e) => /actions wait/.test(e.summary ?? '')));
		expect(summary).toMatchObject({ summary: '4 actions wait for clearance', body: '', actions: ['default', 'Show'] });
		await waitFor('the single ones withdrawn', () => (server.closed(from).length >= 1 ? true : undefined));

		await server.command(`invoke ${summary.id} default`);
		await waitFor('the window in front', async () => ((await cockpit.session.invoke("window.isFocused")).value === true ? true : undefined));
		const focusedCard = await waitFor('the oldest card in view with the focus', async () =>
			cockpit.session.execute<string | undefined>(`return document.activeElement?.dataset?.approval;`)
		);
		expect(focusedCard).toBe('away-1');
		// In front, everything is seen: the summary goes and so does the urgency.
		await waitFor('the summary withdrawn', () => (server.closed().includes(summary.id) ? true : undefined));
		await waitFor('no urgency', () => (urgent() ? undefined : true));
		await cockpit.saveScreenshot('clearance-card-from-notification');
	});

	test('while the screen is locked a notification has no Approve, and an Approve from before the lock decides nothing', async () => {
		await focusOn(otherWindow, false);
		await server.command('lock');
		bridge.ask('locked-1');
		const locked = await waitFor('the notification', () => server.latestFor('tap locked-1'));
		expect(locked.actions).toEqual(['deny', 'Deny', 'default', 'Show']);

		await server.command('unlock');
		const unlocked = await waitFor('Approve back', () => {
			const latest = server.latestFor('tap locked-1');
			return latest?.actions?.includes('approve') ? latest : undefined;
		});
		expect(unlocked.replacesId).toBe(locked.id);
		await server.command('lock');
		await waitFor('Approve gone again', () => (server.latestFor('tap locked-1')?.actions?.includes('approve') ? undefined : true));
		// The person presses the Approve a server still showed.
		await server.command(`invoke ${locked.id} approve`);
		await sleep(500); // a while in which no decision may come
		expect(bridge.decisions().some((d) => d?.id === 'locked-1')).toBe(false);
		await server.command('unlock');
	});

	test('a notification goes when the daemon resolves its approval, and when the switch is off none comes', async () => {
		const resolved = await waitFor('the notification', () => server.latestFor('tap locked-1'));
		bridge.resolve('locked-1');
		await waitFor('it withdrawn', () => (server.closed().includes(resolved.id) ? true : undefined));

		const openSettings = async () => {
			await cockpit.session.click('button[aria-label="Account"]');
			await cockpit.session.click(`//button[@role="menuitem" and normalize-space()="Settings"]`);
		};
		await openSettings();
		const toggle = `document.querySelector('input[aria-label="Desktop notifications for clearance"]')`;
		await waitFor('the switch', async () => ((await cockpit.session.execute<boolean>(`return ${toggle} !== null;`)) ? true : undefined));
		await cockpit.session.execute(`${toggle}.click();`);
		await cockpit.session.execute(`document.querySelector('button[aria-label="Close"]').click();`);
		await focusOn(otherWindow, false);
		const from = server.events.length;
		bridge.ask('off-1');
		await waitFor('its card', async () => ((await cards()).includes('off-1') ? true : undefined));
		await sleep(1000); // a while in which no notification may come
		expect(server.notified(from)).toEqual([]);
		expect(await cockpit.session.execute<string | null>(`return localStorage.getItem('veloran.notifications.v1');`)).toBe(
			'{"enabled":false}'
		);
		await openSettings();
		await waitFor('the switch', async () => ((await cockpit.session.execute<boolean>(`return ${toggle} !== null;`)) ? true : undefined));
		await cockpit.session.execute(`${toggle}.click();`);
		await cockpit.session.execute(`document.querySelector('button[aria-label="Close"]').click();`);
		await waitFor('the notification once on again', () => server.latestFor('tap off-1'));
	});

	test('without a notification server the deck works as before, with one line saying so', async () => {
		server.stop();
		await focusOn(otherWindow, false);
		bridge.ask('alone-1');
		bridge.ask('alone-2');
		await waitFor('the cards', async () => ((await cards()).includes('alone-2') ? true : undefined));
		const line = '[cockpit] clearance notifications: no desktop notification server answers; the deck works without them';
		await waitFor('the line', () => (cockpit.stderr().includes(line) ? true : undefined));
		expect(cockpit.stderr().split(line).length - 1).toBe(1);
		expect(await clickButton(cockpit, 'Approve')).toBe(true);
	});

	test('a server that comes back is used again, and closing the window withdraws what it showed', async () => {
		server = await NotificationServer.start();
		// Seen in front, so that the next one waits unseen alone.
		await focusOn(cockpitWindow, true);
		await focusOn(otherWindow, false);
		bridge.ask('last-1');
		const last = await waitFor('the notification', () => server.latestFor('tap last-1'));
		await cockpit.session.closeWindow().catch(() => undefined);
		expect(await cockpit.exitStatus()).toBe(0);
		await waitFor('it withdrawn', () => (server.closed().includes(last.id) ? true : undefined));
	});

	test('signing out withdraws what the window showed, and its call for attention', async () => {
		// The session is still stored: the next window opens the deck at once.
		const second = await Cockpit.launch(prepareInstall({ daemon: 'standin' }));
		try {
			await waitForText(second, 'Pixel 8 Pro');
			await waitFor('the focus elsewhere', async () => {
				xdotool('windowfocus', otherWindow);
				return (await second.session.invoke('window.isFocused')).value === false ? true : undefined;
			});
			bridge.ask('signout-1');
			const shown = await waitFor('the notification', () => server.latestFor('tap signout-1'));
			const window = await shownWindow('^Veloran$');
			await second.session.click('button[aria-label="Account"]');
			await second.session.click(`//button[@role="menuitem" and normalize-space()="Sign out"]`);
			await waitFor('it withdrawn', () => (server.closed().includes(shown.id) ? true : undefined));
			await waitForText(second, 'Sign in with');
			await waitFor('no urgency', () =>
				/urgent|Urgency/i.test(execFileSync('xprop', ['-id', window, 'WM_HINTS'], { encoding: 'utf8' })) ? undefined : true
			);
		} finally {
			await second.dispose();
		}
	});
});
