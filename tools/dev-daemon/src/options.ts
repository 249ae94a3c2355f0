// Command line of the development daemon.

import { isControlMode, type ControlMode } from './wire.ts';

export interface Options {
	/** Port of the bridge on 127.0.0.1; 0 picks a free one (the chosen port is reported on stderr). */
	bridgePort: number;
	/** Exit when standard input ends or when the parent process changes. */
	parentWatchdog: boolean;
	/** How many simulated devices. */
	devices: number;
	/** Size of every frame in pixels; by default each device's viewport. */
	frameSize: { width: number; height: number } | null;
	/** Pause between two actions of the simulated agent; 0 keeps the agent idle. */
	actionIntervalMs: number;
	/** Pause between two pieces of a streamed chat reply. */
	chatStepMs: number;
	/** Control mode at start. */
	mode: ControlMode;
	/** Seed of the simulation's randomness; by default a fresh one. */
	seed: number | null;
	/** Also write every logged action to stderr. */
	verbose: boolean;
}

export const DEFAULT_OPTIONS: Options = {
	bridgePort: 7878,
	parentWatchdog: false,
	devices: 4,
	frameSize: null,
	actionIntervalMs: 2500,
	chatStepMs: 120,
	mode: 'co-pilot',
	seed: null,
	verbose: false
};

export const USAGE = `usage: veloran-daemon [options]
  --bridge-port N       serve the bridge on ws://127.0.0.1:N (default 7878; 0 = any free port)
  --parent-watchdog     exit when standard input ends or the parent process changes
  --devices N           number of simulated devices (default 4, at most 64)
  --frame-size WxH      size of every frame in pixels (default: each device's viewport)
  --action-interval MS  pause between agent actions (default 2500; 0 = agent idle)
  --chat-step MS        pause between pieces of a chat reply (default 120)
  --mode MODE           control mode at start: manual, co-pilot or auto-pilot (default co-pilot)
  --seed N              seed of the simulation (default: random)
  --verbose             log every agent action on stderr
  --help                show this text`;

export type ParseResult =
	| { kind: 'run'; options: Options; warnings: string[] }
	| { kind: 'help' }
	| { kind: 'error'; message: string };

function integer(text: string, min: number, max: number): number | null {
	if (!/^\d+$/.test(text)) return null;
	const n = Number(text);
	return n >= min && n <= max ? n : null;
}

export function parseOptions(argv: readonly string[]): ParseResult {
	const options: Options = { ...DEFAULT_OPTIONS };
	const warnings: string[] = [];
	for (let i = 0; i < argv.length; i++) {
		const arg = argv[i]!;
		const eq = arg.startsWith('--') ? arg.indexOf('=') : -1;
		const name = eq > 0 ? arg.slice(0, eq) : arg;
		const inline = eq > 0 ? arg.slice(eq + 1) : undefined;
		const value = (): string | null => {
			if (inline !== undefined) return inline;
			const next = argv[i + 1];
			if (next === undefined) return null;
			i++;
			return next;
		};
		const bad = (v: string | null) => ({ kind: 'error' as const, message: `bad value for ${name}: ${v ?? '(missing)'}` });

		switch (name) {
			case '--help':
			case '-h':
				return { kind: 'help' };
			case '--parent-watchdog':
				options.parentWatchdog = true;
				break;
			case '--verbose':
				options.verbose = true;
				break;
			case '--bridge-port': {
				const v = value();
				const n = v === null ? null : integer(v, 0, 65535);
				if (n === null) return bad(v);
				options.bridgePort = n;
				break;
			}
			case '--devices': {
				const v = value();
				const n = v === null ? null : integer(v, 0, 64);
				if (n === null) return bad(v);
				options.devices = n;
				break;
			}
			case '--frame-size': {
				const v = value();
				const m = v === null ? null : /^(\d+)x(\d+)$/.exec(v);
				const width = m ? integer(m[1]!, 64, 4096) : null;
				const height = m ? integer(m[2]!, 64, 4096) : null;
				if (width === null || height === null) return bad(v);
				options.frameSize = { width, height };
				break;
			}
			case '--action-interval': {
				const v = value();
				const n = v === null ? null : integer(v, 0, 3_600_000);
				if (n === null) return bad(v);
				options.actionIntervalMs = n;
				break;
			}
			case '--chat-step': {
				const v = value();
				const n = v === null ? null : integer(v, 0, 60_000);
				if (n === null) return bad(v);
				options.chatStepMs = n;
				break;
			}
			case '--mode': {
				const v = value();
				if (!isControlMode(v)) return bad(v);
				options.mode = v;
				break;
			}
			case '--seed': {
				const v = value();
				const n = v === null ? null : integer(v, 0, 2 ** 32 - 1);
				if (n === null) return bad(v);
				options.seed = n;
				break;
			}
			default:
				// A newer host may pass more; say so and carry on.
				warnings.push(`ignoring unknown argument ${arg}`);
		}
	}
	return { kind: 'run', options, warnings };
}
