// Chat turns: a reply streamed in pieces ("chatStart", "chatDelta" and
// "chatToolUse", then "chatDone"), or ended by "chatError" when the message
// asks for it with "/error". A turn belongs to the connection that asked.

import { randomUUID } from 'node:crypto';
import type { DaemonMessage } from './wire.ts';

export interface ChatPeer {
	send(message: DaemonMessage): void;
	readonly open: boolean;
}

/** The tools a reply uses; the agent runs them on the first device. */
export type ChatTool = 'screenshot' | 'tap · Sign in';

export interface ChatOptions {
	/** Pause between two pieces. */
	stepMs: number;
	/** The device the reply talks about, if any. */
	focusDevice(): { id: string; name: string } | null;
	onTool?(tool: ChatTool, deviceId: string): void;
}

type Piece = { kind: 'text'; text: string } | { kind: 'tool'; tool: ChatTool } | { kind: 'error'; message: string };

export const ERROR_TRIGGER = '/error';

function quote(text: string, max = 90): string {
	const flat = text.replace(/\s+/g, ' ');
	return flat.length <= max ? flat : `${flat.slice(0, max - 1)}…`;
}

/** Cuts text into pieces of a few words, keeping every character. */
function chunks(text: string, words = 5): string[] {
	const tokens = text.match(/\s*\S+/g) ?? [];
	const out: string[] = [];
	for (let i = 0; i < tokens.length; i += words) out.push(tokens.slice(i, i + words).join(''));
	return out;
}

export function composeReply(text: string, paths: readonly string[], device: { name: string } | null): Piece[] {
	const pieces: Piece[] = [];
	const say = (t: string) => chunks(t).forEach((c) => pieces.push({ kind: 'text', text: c }));
	const where = device ? device.name : 'the device';
	const scope =
		paths.length === 0
			? ' No paths are linked to this project, so I will stay on the devices.'
			: ` Working within ${paths.length} linked path${paths.length === 1 ? '' : 's'}: ${paths.join(', ')}.`;

	if (text.includes(ERROR_TRIGGER)) {
		say(`Starting on “${quote(text)}”.${scope}`);
		pieces.push({ kind: 'tool', tool: 'screenshot' });
		say(` Looking at ${where}…`);
		pieces.push({ kind: 'error', message: `Agent run failed: ${where} stopped answering (simulated failure for ${ERROR_TRIGGER})` });
		return pieces;
	}
	say(`On it. You asked: “${quote(text)}”.${scope}`);
	pieces.push({ kind: 'tool', tool: 'screenshot' });
	say(` I took a screenshot of ${where} to see where it stands.`);
	pieces.push({ kind: 'tool', tool: 'tap · Sign in' });
	say(' Then I tapped Sign in; its tile shows the result and the telemetry has the details. Anything else?');
	return pieces;
}

interface Turn {
	timer: NodeJS.Timeout | null;
}

export class Chat {
	private readonly turns = new Map<ChatPeer, Set<Turn>>();

	constructor(private readonly opts: ChatOptions) {}

	/** Starts a turn for `peer`; returns the id of the reply. */
	start(peer: ChatPeer, text: string, paths: readonly string[]): string {
		const id = randomUUID();
		const device = this.opts.focusDevice();
		const pieces = composeReply(text, paths, device);
		const turn: Turn = { timer: null };
		const set = this.turns.get(peer) ?? new Set<Turn>();
		set.add(turn);
		this.turns.set(peer, set);
		const finish = () => {
			set.delete(turn);
			if (set.size === 0 && this.turns.get(peer) === set) this.turns.delete(peer);
		};
		let step = 0;
		const next = () => {
			turn.timer = null;
			if (!peer.open) return this.cancel(peer);
			const piece = pieces[step++];
			if (!piece) {
				peer.send({ type: 'chatDone', id });
				return finish();
			}
			if (piece.kind === 'error') {
				peer.send({ type: 'chatError', id, message: piece.message });
				return finish();
			}
			if (piece.kind === 'text') {
				peer.send({ type: 'chatDelta', id, text: piece.text });
			} else {
				peer.send({ type: 'chatToolUse', id, tool: piece.tool });
				if (device) this.opts.onTool?.(piece.tool, device.id);
			}
			turn.timer = setTimeout(next, this.opts.stepMs);
		};
		peer.send({ type: 'chatStart', id });
		turn.timer = setTimeout(next, this.opts.stepMs);
		return id;
	}

	/** Drops the turns of a peer that went away. */
	cancel(peer: ChatPeer): void {
		for (const turn of this.turns.get(peer) ?? []) if (turn.timer) clearTimeout(turn.timer);
		this.turns.delete(peer);
	}

	stopAll(): void {
		for (const peer of [...this.turns.keys()]) this.cancel(peer);
	}
}
