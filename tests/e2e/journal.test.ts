// The session journal through the host's operations, in the real window:
// what is written where, with which modes, what a decision keeps of the
// picture the person saw, and what a kill -9 leaves behind.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { chromium } from 'playwright-core';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { saveAs } from './lib/dialogs.ts';
import { waitFor } from './lib/processes.ts';
import { clickButton } from './lib/sign-in.ts';
import { closeClearanceDesk, moveFocus, openClearanceDesk, type ClearanceDesk } from './lib/clearance-desk.ts';

const root = join(process.env.XDG_DATA_HOME ?? join(process.env.HOME ?? '/tmp', '.local', 'share'), 'dev.veloran.cockpit', 'sessions');
const icon = readFileSync(join(import.meta.dirname, '..', '..', 'icons', '32x32.png'));

/** The journal's lines, the last one left out when it was cut short. */
function journalOf(folder: string): Record<string, unknown>[] {
	const text = readFileSync(join(root, folder, 'journal.jsonl'), 'utf8');
	const lines = text.split('\n');
	lines.pop(); // what follows the last line feed: nothing, or a torn line
	return lines.map((line) => JSON.parse(line));
}

const mode = (path: string) => statSync(path).mode & 0o777;

describe('the session journal', () => {
	let cockpit: Cockpit;
	let folder: string;
	const invoke = (op: string, args?: object) => cockpit.session.invoke(op, args as never);

	beforeAll(async () => {
		cockpit = await Cockpit.launch(prepareInstall());
	});
	afterAll(() => cockpit?.dispose());

	test('a session gets a private folder named by its start and a safe part of its id', async () => {
		const begun = await invoke('journal.begin', { sessionId: '../../evil id', bridgeUrl: 'ws://127.0.0.1:7878', accountId: 'acct-1' });
		expect(begun.ok).toBe(true);
		const state = begun.value as { recording: boolean; folder: string };
		expect(state.recording).toBe(true);
		expect(state.folder).toMatch(/^\d{8}T\d{6}\.\d{3}Z-_\._\.\._evil_id$/);
		folder = state.folder;
		expect(mode(root)).toBe(0o700);
		expect(mode(join(root, folder))).toBe(0o700);
		expect(mode(join(root, folder, 'journal.jsonl'))).toBe(0o600);
	});

	test('records keep their order, every action (more than the log shows), and never a credential', async () => {
		for (let n = 0; n < 500; n++) {
			const entry = { id: `e${n}`, summary: `tap ${n}`, action: { type: 'tap', device: 'd1' }, result: { ok: true, kind: 'ack' } };
			expect((await invoke('journal.record', { record: { type: 'action', entry } })).ok).toBe(true);
		}
		await invoke('journal.record', { record: { type: 'relay', enabled: true, relayToken: 'relay-secret-1', accessToken: 'tok-secret-2' } });
		const refused = await invoke('journal.record', { record: { type: 'session', sessionId: 'forged' } });
		expect(refused.ok).toBe(false);
		// Within a second they are on disk, in order.
		const records = await waitFor('the records on disk', () => {
			const found = journalOf(folder);
			return found.length === 502 ? found : undefined;
		});
		expect(records[0]).toMatchObject({ type: 'session', sessionId: '../../evil id', bridgeUrl: 'ws://127.0.0.1:7878', accountId: 'acct-1', cockpitVersion: '0.1.9' });
		expect(records.slice(1, 501).map((r) => (r.entry as { id: string }).id)).toEqual(Array.from({ length: 500 }, (_, n) => `e${n}`));
		expect(records[501]).toEqual({ type: 'relay', enabled: true, t: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/) });
		const text = readFileSync(join(root, folder, 'journal.jsonl'), 'utf8');
		expect(text).not.toContain('secret-1');
		expect(text).not.toContain('secret-2');
	});

	test('a decision is on disk with the picture the person saw when its caller hears, the same picture stored once', async () => {
		const picture = { format: 'png', base64: icon.toString('base64') };
		for (const id of ['a1', 'a2']) {
			const written = await invoke('journal.decision', {
				record: { type: 'decision', id, approve: id === 'a1', origin: id === 'a1' ? 'key' : 'dock' },
				picture
			});
			expect(written).toEqual({ ok: true, value: { written: true } });
			// Heard: it is in the file now, no waiting.
			const last = journalOf(folder).at(-1)!;
			expect(last).toMatchObject({ type: 'decision', id, picture: expect.stringMatching(/^pictures\/[0-9a-f]{64}\.png$/) });
		}
		const decisions = journalOf(folder).filter((r) => r.type === 'decision');
		expect(decisions[0].picture).toBe(decisions[1].picture);
		const pictures = readdirSync(join(root, folder, 'pictures'));
		expect(pictures).toHaveLength(1);
		expect(readFileSync(join(root, folder, decisions[0].picture as string))).toEqual(icon);
		expect(mode(join(root, folder, 'pictures'))).toBe(0o700);
		expect(mode(join(root, folder, decisions[0].picture as string))).toBe(0o600);

		const list = await invoke('journal.sessions');
		expect((list.value as { folder: string }[]).find((s) => s.folder === folder)).toMatchObject({
			sessionId: '../../evil id',
			actions: 500,
			decisions: 2
		});
	});

	test('the export writes a report that shows the timeline in a browser, runs nothing and loads nothing, and the records beside it', async () => {
		const hostile = `<script>document.title='ran'</script>"><img src=x onerror="document.title='ran'">`;
		await invoke('journal.record', { record: { type: 'action', entry: { id: 'h1', summary: hostile, action: { type: 'tap', device: hostile }, result: { ok: true } } } });
		await invoke('journal.decision', {
			record: { type: 'decision', id: hostile, approve: true, origin: 'dock' },
			picture: { format: 'png', base64: icon.toString('base64') }
		});
		const out = mkdtempSync(join(process.env.VELORAN_TEST_SCRATCH ?? tmpdir(), 'export-'));
		const answer = invoke('journal.export', { folder });
		await saveAs('Export session', join(out, 'report.html'));
		expect(await answer).toEqual({ ok: true, value: { html: join(out, 'report.html'), jsonl: join(out, 'report.jsonl') } });
		const records = readFileSync(join(out, 'report.jsonl'), 'utf8').trim().split('\n').map((line) => JSON.parse(line));
		expect(records.length).toBe(journalOf(folder).length);
		expect(records.at(-1)).toMatchObject({ type: 'decision', id: hostile });

		const browser = await chromium.launch({
			executablePath: '/usr/bin/chromium',
			headless: true,
			args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync']
		});
		try {
			const page = await browser.newPage();
			const requests: string[] = [];
			page.on('request', (request) => requests.push(request.url()));
			await page.goto(`file://${join(out, 'report.html')}`);
			const shown = await page.evaluate(() => ({
				title: document.title,
				scripts: document.querySelectorAll('script').length,
				handlers: [...document.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
				items: document.querySelectorAll('ol > li').length,
				decisions: document.querySelectorAll('li.decision').length,
				pictures: [...document.querySelectorAll('figure img')].filter((img) => (img as HTMLImageElement).naturalWidth > 0).length,
				text: document.body.innerText
			}));
			expect(shown.title).toBe(`Veloran session ${folder}`);
			expect(shown.scripts).toBe(0);
			expect(shown.handlers).toBe(0);
			expect(shown.items).toBeGreaterThan(500);
			expect(shown.decisions).toBe(3);
			expect(shown.pictures).toBe(3);
			expect(shown.text).toContain(`<script>document.title='ran'</script>`);
			// Nothing but the page itself (pictures are data URLs).
			expect(requests.filter((url) => !url.startsWith('data:'))).toEqual([`file://${join(out, 'report.html')}`]);
			await page.screenshot({ path: join(process.env.VELORAN_BUILD_DIR ?? '.', 'e2e-screenshots', 'journal-report.png') });
		} finally {
			await browser.close();
		}
	});

	test('the session being recorded is not deleted, nor anything that is not a session of ours', async () => {
		expect((await invoke('journal.delete', { folder })).ok).toBe(false);
		for (const other of ['..', '../sessions', '', 'notes']) {
			expect((await invoke('journal.delete', { folder: other })).ok).toBe(false);
		}
		expect(existsSync(join(root, folder, 'journal.jsonl'))).toBe(true);
	});

	test('killed with SIGKILL mid-session, the cockpit leaves a journal that reads back, every decision in it', async () => {
		for (let n = 0; n < 20; n++) await invoke('journal.record', { record: { type: 'chat', role: 'user', text: `m${n}` } });
		await invoke('journal.decision', { record: { type: 'decision', id: 'a3', approve: false, reason: 'denied in cockpit', origin: 'notification' } });
		process.kill(cockpit.pid, 'SIGKILL');
		await waitFor('the cockpit to end', () => {
			try {
				process.kill(cockpit.pid, 0);
				return undefined;
			} catch {
				return true;
			}
		});
		const records = journalOf(folder);
		const decided = records.filter((r) => r.type === 'decision').map((r) => r.id);
		// a1 and a2, the export's hostile one, and the one just before the kill.
		expect(decided).toHaveLength(4);
		expect([decided[0], decided[1], decided[3]]).toEqual(['a1', 'a2', 'a3']);
		// Everything before the last decision is there, in order.
		expect(records.filter((r) => r.type === 'chat').map((r) => r.text)).toEqual(Array.from({ length: 20 }, (_, n) => `m${n}`));

		// A new cockpit lists the session and may delete it now.
		await cockpit.dispose();
		cockpit = await Cockpit.launch(prepareInstall());
		const list = await invoke('journal.sessions');
		expect((list.value as { folder: string }[]).map((s) => s.folder)).toContain(folder);
		expect((await invoke('journal.delete', { folder })).ok).toBe(true);
		expect(existsSync(join(root, folder))).toBe(false);
	});
});

describe('the session journal of the deck', () => {
	let desk: ClearanceDesk;
	const frame = readFileSync(join(import.meta.dirname, '..', '..', 'icons', '128x128.png'));

	beforeAll(async () => {
		desk = await openClearanceDesk('journal-elsewhere');
	}, 120_000);
	afterAll(() => closeClearanceDesk(desk ?? {}));

	test('records every action and each decision with where it was made and the frame the person saw', async () => {
		const { cockpit, bridge, server, cockpitWindow, otherWindow } = desk;
		for (let n = 0; n < 500; n++) {
			bridge.send({
				type: 'actionLogged',
				entry: { id: `act-${n}`, at: '2027-01-04T10:00:00Z', action: { type: 'tap', device: 'emulator-5554' }, result: { ok: true, kind: 'ack' }, gated: false, summary: `tap <b>${n}</b>`, durationMs: 3 }
			});
		}
		// Decided by key, by the dock's button, and from a notification.
		await moveFocus(cockpit, cockpitWindow, true);
		await waitFor('a frame on the tile', async () =>
			(await cockpit.session.execute<boolean>(`return !!document.querySelector('[aria-label="Sessions"] canvas[data-frame]');`)) ? true : undefined
		);
		bridge.ask('by-key');
		await waitFor('its card', async () => ((await cockpit.session.execute<number>(`return document.querySelectorAll('[data-approval]').length;`)) === 1 ? true : undefined));
		await cockpit.session.pressKeys('a');
		await waitFor('the key decision', () => (bridge.decisions().some((d) => d?.id === 'by-key') ? true : undefined));
		bridge.ask('by-button');
		await waitFor('its card', async () => ((await cockpit.session.execute<number>(`return document.querySelectorAll('[data-approval]').length;`)) === 1 ? true : undefined));
		expect(await clickButton(cockpit, 'Deny')).toBe(true);
		await waitFor('the button decision', () => (bridge.decisions().some((d) => d?.id === 'by-button') ? true : undefined));
		await moveFocus(cockpit, otherWindow, false);
		bridge.ask('by-notification');
		const notice = await waitFor('the notification', () => server.latestFor('tap by-notification'));
		await server.command(`invoke ${notice.id} approve`);
		await waitFor('the notification decision', () => (bridge.decisions().some((d) => d?.id === 'by-notification') ? true : undefined));

		const state = (await cockpit.session.invoke('journal.state')).value as { recording: boolean; folder: string };
		expect(state.recording).toBe(true);
		const records = await waitFor('every action on disk', () => {
			const found = journalOf(state.folder);
			return found.filter((r) => r.type === 'action').length === 500 ? found : undefined;
		});
		expect(records[0]).toMatchObject({ type: 'session', sessionId: 'clearance-1', bridgeUrl: 'ws://127.0.0.1:7878' });
		expect(records).toContainEqual(expect.objectContaining({ type: 'link', state: 'connected' }));
		expect(records.filter((r) => r.type === 'approval').map((r) => r.id)).toEqual(['by-key', 'by-button', 'by-notification']);
		const decisions = records.filter((r) => r.type === 'decision');
		expect(decisions.map(({ id, approve, origin, reason }) => ({ id, approve, origin, reason }))).toEqual([
			{ id: 'by-key', approve: true, origin: 'key', reason: undefined },
			{ id: 'by-button', approve: false, origin: 'dock', reason: 'denied in cockpit' },
			{ id: 'by-notification', approve: true, origin: 'notification', reason: undefined }
		]);
		for (const decision of decisions) {
			expect(decision.picture).toMatch(/^pictures\/[0-9a-f]{64}\.png$/);
			expect(readFileSync(join(root, state.folder, decision.picture as string))).toEqual(frame);
		}
	});
});

describe('the session journal\'s retention', () => {
	/** The folder name of a session that started `days` ago. */
	const startedAgo = (days: number, id: string) =>
		`${new Date(Date.now() - days * 86_400_000).toISOString().replace(/[-:]/g, '').replace(/(\.\d{3})Z$/, '$1Z')}-${id}`;

	test('is 30 days unless the person chooses another, and sessions past it go when the cockpit starts', async () => {
		const old = startedAgo(10, 'old');
		const recent = startedAgo(3, 'recent');
		for (const folder of [old, recent]) {
			mkdirSync(join(root, folder), { recursive: true, mode: 0o700 });
			writeFileSync(join(root, folder, 'journal.jsonl'), '{"type":"session"}\n', { mode: 0o600 });
		}
		let cockpit = await Cockpit.launch(prepareInstall());
		try {
			expect(await cockpit.session.invoke('journal.retention')).toEqual({ ok: true, value: { days: 30 } });
			expect(existsSync(join(root, old))).toBe(true);
			expect((await cockpit.session.invoke('journal.retention', { days: 0 })).ok).toBe(false);
			expect(await cockpit.session.invoke('journal.retention', { days: 7 })).toEqual({ ok: true, value: { days: 7 } });
			expect(mode(join(root, '..', 'journal.json'))).toBe(0o600);
		} finally {
			await cockpit.dispose();
		}
		cockpit = await Cockpit.launch(prepareInstall());
		try {
			await waitFor('the old session to go', () => (existsSync(join(root, old)) ? undefined : true));
			expect(existsSync(join(root, recent))).toBe(true);
			await cockpit.session.invoke('journal.retention', { days: 30 });
			expect((await cockpit.session.invoke('journal.delete', { folder: recent })).ok).toBe(true);
		} finally {
			await cockpit.dispose();
		}
	});
});
