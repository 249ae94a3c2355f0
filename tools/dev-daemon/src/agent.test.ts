// The simulated agent's log, unattended: every kind of action and result the
// deck knows, each in the shape the deck reads.

import { afterAll, expect, it } from 'vitest';
import { BridgeClient, sleep } from './testing/bridge-client.ts';
import { endAllDaemons, startDaemon } from './testing/daemon-process.ts';
import { decodeBase64Png } from './testing/png-decode.ts';

let client: BridgeClient | null = null;
afterAll(async () => {
	await client?.close();
	await endAllDaemons();
});

const ACTION_TYPES = ['tap', 'swipe', 'typeText', 'navigate', 'screenshot', 'getUiTree', 'getLayout', 'getDesignTokens', 'waitFor'];
const OUTCOMES = ['ack', 'image', 'image unchanged', 'tree', 'layout', 'tokens', 'comparison', 'failure'];

function outcome(result: any): string {
	if (!result.ok) return 'failure';
	if (result.kind === 'image' && result.image.unchanged) return 'image unchanged';
	return result.kind;
}

it('logs every kind of action and result, each well formed', async () => {
	const started = Date.now();
	const { url } = await startDaemon(['--mode', 'auto-pilot', '--action-interval', '10', '--seed', '1']);
	client = await BridgeClient.connect(url);
	client.send({ type: 'requestDevices' });
	const devices = new Set(((await client.waitForType('devices')).devices as any[]).map((d) => d.id));

	const seenTypes = new Set<string>();
	const seenOutcomes = new Set<string>();
	const deadline = Date.now() + 10_000;
	while ((seenTypes.size < ACTION_TYPES.length || seenOutcomes.size < OUTCOMES.length) && Date.now() < deadline) {
		await sleep(50);
		for (const m of client.received) {
			if (m.type !== 'actionLogged') continue;
			seenTypes.add(m.entry.action.type);
			seenOutcomes.add(outcome(m.entry.result));
		}
	}
	expect([...seenTypes]).toEqual(expect.arrayContaining(ACTION_TYPES));
	expect([...seenOutcomes]).toEqual(expect.arrayContaining(OUTCOMES));

	const entries = client.received.filter((m) => m.type === 'actionLogged').map((m) => m.entry);
	expect(new Set(entries.map((e) => e.id)).size).toBe(entries.length);
	for (const e of entries) {
		expect(e).toEqual({
			id: expect.any(String),
			at: expect.any(Number),
			action: expect.objectContaining({ type: expect.any(String), device: expect.any(String) }),
			result: expect.objectContaining({ ok: expect.any(Boolean) }),
			gated: false,
			summary: expect.any(String),
			durationMs: expect.any(Number)
		});
		expect(devices.has(e.action.device)).toBe(true);
		expect(e.at).toBeGreaterThanOrEqual(started);
		expect(e.at).toBeLessThanOrEqual(Date.now());
		expect(e.durationMs).toBeGreaterThanOrEqual(0);
		expect(e.summary).not.toBe('');

		const r = e.result;
		if (!r.ok) {
			expect(r.error).toEqual({ code: expect.any(String), message: expect.any(String), ...(r.error.reason !== undefined ? { reason: expect.any(String) } : {}) });
			expect(Object.keys(r)).toEqual(['ok', 'error']);
			continue;
		}
		// At most one payload member, named by the kind.
		expect(Object.keys(r).sort()).toEqual(r.kind === 'ack' ? ['kind', 'ok'] : ['kind', 'ok', r.kind].sort());
		switch (r.kind) {
			case 'image':
				expect(r.image.format).toBe('png');
				if (r.image.unchanged) expect(r.image.unchanged).toBe(true);
				else {
					const png = decodeBase64Png(r.image.base64);
					expect(png.width).toBeLessThanOrEqual(240);
					expect(png.width).toBeGreaterThan(50);
				}
				break;
			case 'tree':
				expect(r.tree).toEqual({ mode: expect.any(String), nodeCount: expect.any(Number), text: expect.any(String) });
				expect(r.tree.text.split('\n')).toHaveLength(r.tree.nodeCount);
				break;
			case 'layout':
				expect(r.layout.summary).toEqual(expect.any(String));
				expect(Object.keys(r.layout).length).toBeGreaterThan(1);
				break;
			case 'tokens':
				expect(r.tokens.tokens).toEqual(expect.any(Object));
				break;
			case 'comparison':
				expect(r.comparison).toEqual(expect.any(Object));
				break;
			default:
				expect(r.kind).toBe('ack');
		}
	}
});
