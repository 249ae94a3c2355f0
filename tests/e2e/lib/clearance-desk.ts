// The desk the clearance scenarios run at: the tests' notification server
// on the session bus, their bridge on the build's port, a signed-in cockpit
// showing that bridge (an earlier scenario may have left another project
// active in the run's shared storage), and a second window to take the
// focus from it.
import { spawn, type ChildProcess } from 'node:child_process';
import { expect } from 'vitest';
import { clearanceBridge } from './clearance-bridge.ts';
import { Cockpit, prepareInstall } from './cockpit.ts';
import { registerUrlHandler } from './desktop.ts';
import { DevAuth } from './dev-auth.ts';
import { xdotool } from './dialogs.ts';
import { NotificationServer } from './notification-server.ts';
import { killTree, waitFor } from './processes.ts';
import { clickButton, storeSession, waitForText } from './sign-in.ts';

export interface ClearanceDesk {
	cockpit: Cockpit;
	auth: DevAuth;
	server: NotificationServer;
	bridge: Awaited<ReturnType<typeof clearanceBridge>>;
	other: ChildProcess;
	cockpitWindow: string;
	otherWindow: string;
}

/** The shown top-level window that `pattern` names (by title, or by `by`). */
export function shownWindow(pattern: string, by = '--name'): Promise<string> {
	return waitFor(`the window ${pattern}`, () => {
		try {
			return xdotool('search', '--onlyvisible', by, pattern).split('\n')[0] || undefined;
		} catch {
			return undefined; // xdotool fails when it finds nothing
		}
	});
}

/** Gives window `id` the focus until the cockpit says it has (`focused`) or has not the focus. */
export function moveFocus(cockpit: Cockpit, id: string, focused: boolean): Promise<true> {
	return waitFor('the focus to move', async () => {
		xdotool('windowfocus', id);
		return (await cockpit.session.invoke('window.isFocused')).value === focused ? true : undefined;
	});
}

/** Sets the desk up; `otherName` names the second window's class. */
export async function openClearanceDesk(otherName: string): Promise<ClearanceDesk> {
	const server = await NotificationServer.start();
	const bridge = await clearanceBridge();
	const auth = await DevAuth.start();
	await storeSession(registerUrlHandler({ followRedirects: true }));
	const cockpit = await Cockpit.launch(prepareInstall({ daemon: 'standin' }));
	await waitForText(cockpit, 'Driven');
	await cockpit.session.execute(`document.querySelector('button[aria-haspopup="dialog"]').click();`);
	expect(await clickButton(cockpit, 'Local')).toBe(true);
	await waitForText(cockpit, 'Pixel 8 Pro');
	const cockpitWindow = await shownWindow('^Veloran$');
	const other = spawn('xmessage', ['-name', otherName, '-geometry', '300x100+1300+0', 'another program'], { stdio: 'ignore' });
	const otherWindow = await shownWindow(`^${otherName}$`, '--classname');
	return { cockpit, auth, server, bridge, other, cockpitWindow, otherWindow };
}

/** Ends whatever of a desk was set up. */
export async function closeClearanceDesk(desk: Partial<ClearanceDesk>): Promise<void> {
	if (desk.other?.pid) killTree(desk.other.pid);
	await desk.cockpit?.dispose();
	desk.bridge?.close();
	desk.server?.stop();
	desk.auth?.stop();
}
