// Chat turns over the bridge: the order of a streamed reply, its content,
// the error turn, and who receives it.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, sleep, type Message } from './testing/bridge-client.ts';
import { endAllDaemons, startDaemon } from './testing/daemon-process.ts';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const CHAT_TYPES = new Set(['chatStart', 'chatDelta', 'chatToolUse', 'chatDone', 'chatError']);

let fastUrl = '';
let pacedUrl = '';
const clients: BridgeClient[] = [];

beforeAll(async () => {
	const [fast, paced] = await Promise.all([startDaemon(['--action-interval', '0', '--chat-step', '5']), startDaemon(['--action-interval', '0'])]);
	fastUrl = fast.url;
	pacedUrl = paced.url;
});

afterAll(async () => {
	await Promise.all(clients.map((c) => c.close()));
	await endAllDaemons();
});

async function connect(url: string): Promise<BridgeClient> {
	const c = await BridgeClient.connect(url);
	clients.push(c);
	await c.waitForType('hello');
	return c;
}

/** Sends one chat message and returns the turn's messages once it has ended. */
async function turn(c: BridgeClient, text: string, paths: string[]): Promise<Message[]> {
	const from = c.received.length;
	c.send({ type: 'chat', text, paths });
	const start = await c.waitForType('chatStart', 5000, from);
	await c.waitFor((m) => (m.type === 'chatDone' || m.type === 'chatError') && (m.id === undefined || m.id === start.id), 8000, from);
	return c.received.slice(from).filter((m) => CHAT_TYPES.has(m.type));
}

describe('chat', () => {
	it.each([
		{ text: 'open the login screen on web and check the button overflows at 2× text scale', paths: ['/home/pilot/tidewater', '/home/pilot/tidewater/lib/theme.dart'], end: 'chatDone' },
		{ text: 'tap sign in on the phone', paths: [], end: 'chatDone' },
		{ text: 'reproduce the crash /error please', paths: ['/srv/app'], end: 'chatError' }
	])('$text streams chatStart, pieces, then $end', async ({ text, paths, end }) => {
		const c = await connect(fastUrl);
		const other = await connect(fastUrl);
		const messages = await turn(c, text, paths);

		const [first, ...rest] = messages;
		expect(first).toEqual({ type: 'chatStart', id: expect.stringMatching(UUID) });
		const last = rest.at(-1)!;
		expect(last.type).toBe(end);
		const middle = rest.slice(0, -1);
		expect(middle.every((m) => (m.type === 'chatDelta' || m.type === 'chatToolUse') && m.id === first!.id)).toBe(true);

		const deltas = middle.filter((m) => m.type === 'chatDelta');
		const tools = middle.filter((m) => m.type === 'chatToolUse').map((m) => m.tool);
		expect(deltas.length).toBeGreaterThanOrEqual(3);
		expect(tools.length).toBeGreaterThanOrEqual(1);
		expect(tools.length).toBeLessThanOrEqual(2);
		expect(tools.every((t) => typeof t === 'string' && t !== '')).toBe(true);
		const reply = deltas.map((m) => m.text).join('');
		expect(reply).toContain(text);
		for (const p of paths) expect(reply).toContain(p);
		if (end === 'chatError') expect(last).toEqual({ type: 'chatError', id: first!.id, message: expect.stringMatching(/\S/) });

		// Nothing more for the finished turn; and the turn went to the asker alone.
		await sleep(100);
		expect(c.received.filter((m) => m.id === first!.id)).toHaveLength(messages.length);
		expect(other.received.filter((m) => CHAT_TYPES.has(m.type))).toEqual([]);
	});

	it('gives every turn a fresh id', async () => {
		const c = await connect(fastUrl);
		const ids = [];
		for (let i = 0; i < 3; i++) ids.push((await turn(c, `turn ${i}`, []))[0]!.id);
		expect(new Set(ids).size).toBe(3);
	});

	it('takes a second or two by default, in many pieces', async () => {
		const c = await connect(pacedUrl);
		const began = Date.now();
		const messages = await turn(c, 'check the sign-in flow', ['/work/app']);
		expect(Date.now() - began).toBeGreaterThanOrEqual(900);
		expect(messages.filter((m) => m.type === 'chatDelta').length).toBeGreaterThanOrEqual(6);
	});
});
