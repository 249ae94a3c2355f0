// What the deck relies on of a bridge, case by case. Each case opens
// connections of its own, is bounded in time, and says what it sent and
// what came back in one line.

import { checkPicture } from './pictures.ts';
import { ofType, Peer, type Message } from './peer.ts';

export type Verdict = 'pass' | 'fail' | 'skip';

export interface Outcome {
	verdict: Verdict;
	evidence: string;
}

export interface CheckContext {
	url: string;
	/** How long one answer may take. */
	answerMs: number;
	/** A chat text that makes the daemon ask for clearance, if the kit was given one. */
	provoke?: string;
}

export interface Case {
	name: string;
	run(context: CheckContext): Promise<Outcome>;
}

const MODES = ['manual', 'co-pilot', 'auto-pilot'];
const pass = (evidence: string): Outcome => ({ verdict: 'pass', evidence });
const fail = (evidence: string): Outcome => ({ verdict: 'fail', evidence });
const skip = (evidence: string): Outcome => ({ verdict: 'skip', evidence });
const brief = (message: Message | undefined) => (message === undefined ? 'nothing' : JSON.stringify(message).slice(0, 120));

/** Runs `body` with a new connection, closed after. */
async function connected<T>(context: CheckContext, body: (peer: Peer) => Promise<T>): Promise<T> {
	const peer = await Peer.open(context.url, context.answerMs);
	try {
		return await body(peer);
	} finally {
		peer.close();
	}
}

/** The fields of a device record the deck reads, and what is wrong with them. */
function deviceProblems(device: unknown): string[] {
	if (typeof device !== 'object' || device === null) return ['not an object'];
	const d = device as Record<string, unknown>;
	const problems: string[] = [];
	for (const field of ['id', 'name', 'platform']) if (typeof d[field] !== 'string') problems.push(`${field} is not text`);
	const viewport = d.viewport as Record<string, unknown> | undefined;
	if (typeof viewport !== 'object' || viewport === null || typeof viewport.width !== 'number' || typeof viewport.height !== 'number') {
		problems.push('viewport is not {width, height}');
	}
	if (typeof d.devicePixelRatio !== 'number') problems.push('devicePixelRatio is not a number');
	return problems;
}

async function greetingOf(peer: Peer, context: CheckContext): Promise<Message | undefined> {
	return peer.next(ofType('hello'), context.answerMs);
}

async function devicesOf(peer: Peer, context: CheckContext): Promise<unknown[] | undefined> {
	const from = peer.received.length;
	peer.send({ type: 'requestDevices' });
	const answer = await peer.next(ofType('devices'), context.answerMs, from);
	return Array.isArray(answer?.devices) ? (answer.devices as unknown[]) : undefined;
}

export const cases: Case[] = [
	{
		name: 'greeting',
		run: (context) =>
			connected(context, async (peer) => {
				const hello = await greetingOf(peer, context);
				if (hello === undefined) return fail('connected, sent nothing; no "hello" came');
				if (typeof hello.sessionId !== 'string' || hello.sessionId === '') return fail(`"hello" without a session id: ${brief(hello)}`);
				if (!MODES.includes(hello.mode as string)) return fail(`"hello" with mode ${JSON.stringify(hello.mode)}`);
				return pass(`"hello" with session ${hello.sessionId} and mode ${hello.mode}`);
			})
	},
	{
		name: 'devices',
		run: (context) =>
			connected(context, async (peer) => {
				const devices = await devicesOf(peer, context);
				if (devices === undefined) return fail('sent "requestDevices"; no "devices" with a list came');
				const problems = devices.flatMap((device, i) => deviceProblems(device).map((p) => `device ${i}: ${p}`));
				if (problems.length > 0) return fail(problems.slice(0, 3).join('; '));
				return pass(`"requestDevices" answered with ${devices.length} complete device record(s)`);
			})
	},
	{
		name: 'frames',
		run: (context) =>
			connected(context, async (peer) => {
				const devices = (await devicesOf(peer, context)) ?? [];
				if (devices.length === 0) return skip('the bridge lists no device');
				const seen: string[] = [];
				for (const device of devices as { id: string }[]) {
					const from = peer.received.length;
					peer.send({ type: 'captureFrame', device: device.id });
					const answer = await peer.next(ofType('frame'), context.answerMs, from);
					const frame = answer?.frame as { device?: unknown; image?: { format?: unknown; base64?: unknown } } | undefined;
					if (frame === undefined) return fail(`"captureFrame" for ${device.id}: no "frame" within ${context.answerMs} ms`);
					if (frame.device !== device.id) return fail(`"captureFrame" for ${device.id}: a frame for ${JSON.stringify(frame.device)} came`);
					const picture = checkPicture(frame.image?.format, frame.image?.base64);
					if (!picture.ok) return fail(`frame of ${device.id}: ${picture.evidence}`);
					seen.push(`${device.id}: ${picture.evidence}`);
				}
				return pass(seen.slice(0, 3).join('; ') + (seen.length > 3 ? `; and ${seen.length - 3} more` : ''));
			})
	},
	{
		name: 'frames-unknown-device',
		run: (context) =>
			connected(context, async (peer) => {
				await devicesOf(peer, context);
				const from = peer.received.length;
				peer.send({ type: 'captureFrame', device: 'bridge-check-no-such-device' });
				await peer.quiet(Math.min(context.answerMs, 1500));
				const wrong = peer.received.slice(from).find((m) => m.type === 'frame');
				if (peer.closed) return fail('"captureFrame" for an unknown device closed the connection');
				if (wrong !== undefined) return fail(`"captureFrame" for an unknown device got a frame: ${brief(wrong)}`);
				const devices = await devicesOf(peer, context);
				return devices === undefined ? fail('after a capture for an unknown device, "requestDevices" went unanswered') : pass('no frame, and the connection answers on');
			})
	},
	{
		name: 'modes',
		run: (context) =>
			connected(context, async (peer) => {
				const hello = await greetingOf(peer, context);
				const before = typeof hello?.mode === 'string' ? hello.mode : 'manual';
				const wanted = before === 'co-pilot' ? 'manual' : 'co-pilot';
				const from = peer.received.length;
				peer.send({ type: 'setMode', mode: wanted });
				const answer = await peer.next((m) => m.type === 'modeChanged' || m.type === 'hello', context.answerMs, from);
				peer.send({ type: 'setMode', mode: before });
				if (answer === undefined) return fail(`sent "setMode" ${wanted}; neither "modeChanged" nor "hello" came`);
				if (answer.mode !== wanted) return fail(`sent "setMode" ${wanted}; ${answer.type} says ${JSON.stringify(answer.mode)}${typeof answer.reason === 'string' ? ` (${answer.reason})` : ''}`);
				return pass(`"setMode" ${wanted} answered by "${answer.type}" with ${wanted}; ${before} asked back`);
			})
	},
	{
		name: 'chat',
		run: (context) =>
			connected(context, async (peer) => {
				await greetingOf(peer, context);
				const from = peer.received.length;
				peer.send({ type: 'chat', text: 'bridge-check: say hello', paths: [] });
				const end = await peer.next((m) => m.type === 'chatDone' || m.type === 'chatError', context.answerMs * 4, from);
				if (end === undefined) return fail('sent "chat"; neither "chatDone" nor "chatError" came');
				await peer.quiet(300);
				const turn = peer.received.slice(from);
				const ends = turn.filter((m) => m.type === 'chatDone' || m.type === 'chatError');
				const deltas = turn.filter((m) => m.type === 'chatDelta');
				const tools = turn.filter((m) => m.type === 'chatToolUse');
				const badTool = tools.find((m) => typeof m.id !== 'string' || typeof m.tool !== 'string');
				if (ends.length !== 1) return fail(`one "chat" ended ${ends.length} times`);
				if (badTool !== undefined) return fail(`a tool chip without id and tool: ${brief(badTool)}`);
				if (deltas.some((m) => typeof m.id !== 'string' || typeof m.text !== 'string')) return fail('a "chatDelta" without id and text');
				return pass(`"chat" answered with ${deltas.length} delta(s), ${tools.length} tool chip(s) and one "${end.type}"`);
			})
	},
	{
		name: 'clearance',
		run: async (context) => {
			if (context.provoke === undefined) return skip('no --provoke text given');
			return connected(context, async (peer) => {
				await greetingOf(peer, context);
				const from = peer.received.length;
				peer.send({ type: 'chat', text: context.provoke, paths: [] });
				const asked = await peer.next(ofType('approvalRequested'), context.answerMs * 6, from);
				const approval = asked?.approval as { id?: unknown; summary?: unknown; action?: { type?: unknown; device?: unknown } } | undefined;
				if (approval === undefined) return fail(`sent the provoking chat; no "approvalRequested" came`);
				if (typeof approval.id !== 'string' || typeof approval.summary !== 'string' || typeof approval.action?.type !== 'string' || typeof approval.action?.device !== 'string') {
					return fail(`an incomplete "approvalRequested": ${brief(asked)}`);
				}
				const decided = peer.received.length;
				peer.send({ type: 'decide', decision: { id: approval.id, approve: false, reason: 'bridge-check' } });
				const after = await peer.next(
					(m) => (m.type === 'approvalResolved' && m.id === approval.id) || m.type === 'actionLogged',
					context.answerMs,
					decided
				);
				if (after === undefined) return fail(`denied ${approval.id}; neither "approvalResolved" nor the action logged came`);
				return pass(`"approvalRequested" ${approval.id} complete; the denial answered by "${after.type}"`);
			});
		}
	},
	{
		name: 'robustness',
		run: (context) =>
			connected(context, async (peer) => {
				await greetingOf(peer, context);
				const sent = ['invalid JSON', 'an unknown type', 'an empty text', 'a 1 MiB text'];
				peer.sendText('{not json');
				peer.send({ type: 'bridgeCheckNoSuchType' });
				peer.sendText('');
				// A message of exactly 1 MiB, the wrapper included.
				const wrapper = JSON.stringify({ type: 'bridgeCheckNote', text: '' }).length;
				peer.sendText(JSON.stringify({ type: 'bridgeCheckNote', text: 'x'.repeat(1024 * 1024 - wrapper) }));
				await peer.quiet(500);
				if (peer.closed) return fail(`sent ${sent.join(', ')}; the connection closed`);
				const devices = await devicesOf(peer, context);
				return devices === undefined ? fail(`after ${sent.join(', ')}, "requestDevices" went unanswered`) : pass(`sent ${sent.join(', ')}; still open and answering`);
			})
	},
	{
		name: 'second-connection',
		run: (context) =>
			connected(context, (first) =>
				connected(context, async (second) => {
					const [a, b] = await Promise.all([greetingOf(first, context), greetingOf(second, context)]);
					return a !== undefined && b !== undefined ? pass('both connections greeted') : fail(`greeted: first ${a !== undefined}, second ${b !== undefined}`);
				})
			)
	},
	{
		name: 'reconnect',
		run: async (context) => {
			const first = await connected(context, (peer) => greetingOf(peer, context));
			const again = await connected(context, (peer) => greetingOf(peer, context));
			if (first === undefined) return fail('the first connection was not greeted');
			return again === undefined ? fail('a connection after a drop was not greeted') : pass('greeted again after a drop');
		}
	},
	{
		name: 'relay',
		run: (context) =>
			connected(context, async (peer) => {
				await greetingOf(peer, context);
				let from = peer.received.length;
				peer.send({ type: 'enableRelay', token: 'bridge-check', relayUrl: 'wss://relay.invalid/relay' });
				const enabled = await peer.next(ofType('relayStatus'), context.answerMs, from);
				from = peer.received.length;
				peer.send({ type: 'disableRelay' });
				const disabled = await peer.next(ofType('relayStatus'), context.answerMs, from);
				if (enabled === undefined || typeof enabled.connected !== 'boolean') return fail(`"enableRelay" answered with ${brief(enabled)}`);
				if (disabled === undefined || disabled.connected !== false) return fail(`"disableRelay" answered with ${brief(disabled)}`);
				return pass(`"enableRelay" → relayStatus connected ${enabled.connected}; "disableRelay" → connected false`);
			})
	}
];
