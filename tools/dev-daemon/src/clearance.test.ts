// Clearance against the running daemon: what each mode holds, what approval
// and denial log, and pending approvals across connections.

import { afterEach, describe, expect, it } from 'vitest';
import { BridgeClient, sleep, type Message } from './testing/bridge-client.ts';
import { endAllDaemons, startDaemon } from './testing/daemon-process.ts';

const CONTEXT = new Set(['screenshot', 'getUiTree', 'getLayout', 'getDesignTokens']);
type Category = 'driving' | 'context' | 'control';
const category = (type: string): Category => (CONTEXT.has(type) ? 'context' : type === 'waitFor' ? 'control' : 'driving');

const clients: BridgeClient[] = [];
async function connect(url: string): Promise<BridgeClient> {
	const c = await BridgeClient.connect(url);
	clients.push(c);
	await c.waitForType('hello');
	return c;
}

afterEach(async () => {
	await Promise.all(clients.splice(0).map((c) => c.close()));
	await endAllDaemons();
});

async function waitForCount(c: BridgeClient, type: string, count: number, timeoutMs = 10_000): Promise<Message[]> {
	const deadline = Date.now() + timeoutMs;
	for (;;) {
		const found = c.received.filter((m) => m.type === type);
		if (found.length >= count) return found;
		if (Date.now() > deadline) throw new Error(`only ${found.length} of ${count} "${type}" within ${timeoutMs} ms`);
		await sleep(20);
	}
}

describe.each([
	{ mode: 'manual', held: (_: Category) => true },
	{ mode: 'co-pilot', held: (c: Category) => c === 'driving' },
	{ mode: 'auto-pilot', held: (_: Category) => false }
])('in $mode', ({ mode, held }) => {
	it('holds exactly the actions the mode asks for, and logs approved ones as gated', async () => {
		const { url } = await startDaemon(['--mode', mode, '--action-interval', '15', '--seed', '11']);
		const c = await connect(url);
		expect(c.received[0]).toMatchObject({ type: 'hello', mode });
		// Approve everything as it comes, as a person who trusts the agent would
		// (from the first message: a request can arrive with the greeting).
		c.subscribe((m) => {
			if (m.type === 'approvalRequested') c.send({ type: 'decide', decision: { id: m.approval.id, approve: true } });
		}, 0);
		const logged = (await waitForCount(c, 'actionLogged', 60)).map((m) => m.entry);
		const approvals = c.received.filter((m) => m.type === 'approvalRequested').map((m) => m.approval);
		const resolved = new Set(c.received.filter((m) => m.type === 'approvalResolved').map((m) => m.id));

		// Every kind of action ran, and each was gated exactly when the mode holds its kind.
		expect(new Set(logged.map((e) => category(e.action.type)))).toEqual(new Set(['driving', 'context', 'control']));
		for (const e of logged) expect({ type: e.action.type, gated: e.gated }).toEqual({ type: e.action.type, gated: held(category(e.action.type)) });
		for (const a of approvals) expect(held(category(a.action.type))).toBe(true);
		expect(approvals.length > 0).toBe(held('driving'));

		// Each approval was resolved once and performed at once: its entry follows its resolution.
		expect(new Set(approvals.map((a) => a.id)).size).toBe(approvals.length);
		c.received.forEach((m, i) => {
			if (m.type !== 'approvalResolved') return;
			const approval = approvals.find((a) => a.id === m.id);
			expect(approval).toBeDefined();
			expect(c.received[i + 1]).toMatchObject({ type: 'actionLogged', entry: { gated: true, summary: approval.summary, action: approval.action } });
		});
		expect(resolved.size).toBeGreaterThanOrEqual(approvals.length - 4);
		expect(new Set(logged.map((e) => e.id)).size).toBe(logged.length);
	});
});

describe('deciding', () => {
	it.each([
		{ approve: true, reason: undefined },
		{ approve: false, reason: 'denied in cockpit' },
		{ approve: false, reason: undefined }
	])('approve $approve (reason $reason): resolved, then logged as gated with the matching outcome', async ({ approve, reason }) => {
		const { url } = await startDaemon(['--mode', 'manual', '--action-interval', '20', '--seed', '3']);
		const c = await connect(url);
		const { approval } = await c.waitForType('approvalRequested');
		expect(approval).toEqual({ id: expect.any(String), summary: expect.any(String), action: expect.objectContaining({ type: expect.any(String), device: expect.any(String) }) });

		const from = c.received.length;
		c.send({ type: 'decide', decision: { id: approval.id, approve, ...(reason ? { reason } : {}) } });
		await c.waitFor((m) => m.type === 'approvalResolved' && m.id === approval.id, 5000, from);
		const { entry } = await c.waitFor((m) => m.type === 'actionLogged' && m.entry.gated && JSON.stringify(m.entry.action) === JSON.stringify(approval.action), 5000, from);
		expect(entry.summary).toBe(approval.summary);
		if (approve) {
			// Performed: it may still fail on its own, but not as a denial.
			expect(entry.result.error?.code).not.toBe('denied');
			if (category(approval.action.type) === 'driving' && entry.result.ok) expect(entry.result.kind).toBe('ack');
		} else {
			expect(entry.result).toEqual({ ok: false, error: { code: 'denied', message: expect.any(String) } });
			if (reason) expect(entry.result.error.message).toContain(reason);
		}

		// A second decision on the same id changes nothing; the device goes on and asks again.
		const after = c.received.length;
		c.send({ type: 'decide', decision: { id: approval.id, approve: true } });
		const next = await c.waitFor((m) => m.type === 'approvalRequested' && m.approval.action.device === approval.action.device, 5000, after);
		expect(next.approval.id).not.toBe(approval.id);
		await sleep(100);
		const again = c.received.slice(after).filter((m) => m.type === 'actionLogged' && JSON.stringify(m.entry.action) === JSON.stringify(approval.action));
		expect(again).toEqual([]);
	});

	it('keeps pending approvals across connections: a new client is told of each, and of its settlement', async () => {
		const { url } = await startDaemon(['--mode', 'manual', '--action-interval', '15', '--seed', '5']);
		const a = await connect(url);
		// Four devices, each waiting on one held action; then the agent has nothing it may do.
		const held = (await waitForCount(a, 'approvalRequested', 4)).map((m) => m.approval);
		await sleep(200);
		expect(a.received.filter((m) => m.type === 'approvalRequested')).toHaveLength(4);
		expect(new Set(held.map((h) => h.action.device)).size).toBe(4);

		await a.close();
		const b = await connect(url);
		await waitForCount(b, 'approvalRequested', 4);
		expect(b.received.map((m) => m.type)).toEqual(['hello', 'approvalRequested', 'approvalRequested', 'approvalRequested', 'approvalRequested']);
		expect(b.received.slice(1).map((m) => m.approval)).toEqual(held);

		const c = await connect(url);
		b.send({ type: 'decide', decision: { id: held[0].id, approve: true } });
		for (const client of [b, c]) {
			await client.waitFor((m) => m.type === 'approvalResolved' && m.id === held[0].id);
			await client.waitFor((m) => m.type === 'actionLogged' && m.entry.gated === true);
		}
	});
});
