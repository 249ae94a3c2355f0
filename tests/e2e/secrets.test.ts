// The page's records in the desktop's Secret Service (gnome-keyring on the
// test session's private bus).
import { afterEach, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';

const started: Cockpit[] = [];
async function launch(env?: NodeJS.ProcessEnv) {
	const cockpit = await Cockpit.launch(prepareInstall(), { env });
	started.push(cockpit);
	return cockpit;
}
afterEach(async () => {
	await Promise.all(started.splice(0).map((c) => c.dispose()));
});

const secret = 'refresh-token-7f3a9c\nline two ✓';

describe('the secret store', () => {
	test('round-trips a record, shares it with another process and removes it', async () => {
		const writer = await launch();
		expect(await writer.session.invoke('secrets.write', { name: 'veloran.auth.v2', text: secret })).toEqual({ ok: true, value: null });
		expect(await writer.session.invoke('secrets.read', { name: 'veloran.auth.v2' })).toEqual({ ok: true, value: secret });
		expect(await writer.session.invoke('secrets.read', { name: 'veloran.pkce' })).toEqual({ ok: true, value: null });

		const reader = await launch();
		expect(await reader.session.invoke('secrets.read', { name: 'veloran.auth.v2' })).toEqual({ ok: true, value: secret });
		expect(await reader.session.invoke('secrets.remove', { name: 'veloran.auth.v2' })).toEqual({ ok: true, value: null });
		expect(await writer.session.invoke('secrets.read', { name: 'veloran.auth.v2' })).toEqual({ ok: true, value: null });

		for (const cockpit of [writer, reader]) expect(cockpit.stderr()).not.toContain('refresh-token-7f3a9c');
	});

	test('fails plainly when no Secret Service answers, without the record in the message', async () => {
		const cockpit = await launch({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
		for (const [op, args] of [
			['secrets.write', { name: 'veloran.auth.v2', text: secret }],
			['secrets.read', { name: 'veloran.auth.v2' }],
			['secrets.remove', { name: 'veloran.auth.v2' }]
		] as const) {
			const answer = await cockpit.session.invoke(op, args);
			expect(answer.ok).toBe(false);
			expect(answer.error).toBeTruthy();
			expect(answer.error).not.toContain('refresh-token');
		}
		expect(cockpit.stderr()).not.toContain('refresh-token');
	});
});
