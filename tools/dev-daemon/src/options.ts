// Command line of the development daemon.

import { integer, walkArguments, type CommandLine } from '../../shared/command-line.ts';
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
	/** A real browser device for each: an http(s) address, or "shop" for the daemon's own shop page. */
	browsers: string[];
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
	verbose: false,
	browsers: []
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
  --browser URL         add a device that is a real headless Chromium showing URL
                        (http or https; "shop" for a shop page the daemon serves
                        itself); may be given more than once, at most 8
  --help                show this text`;

export type ParseResult = CommandLine<Options>;

function isBrowserAddress(v: string): boolean {
	if (v === 'shop') return true;
	try {
		const url = new URL(v);
		return url.protocol === 'http:' || url.protocol === 'https:';
	} catch {
		return false;
	}
}

export function parseOptions(argv: readonly string[]): ParseResult {
	const options: Options = { ...DEFAULT_OPTIONS };
	const warnings: string[] = [];
	const stop = walkArguments(argv, (arg) => {
		switch (arg.name) {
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
				const n = arg.integer(0, 65535);
				if (n === null) return arg.bad();
				options.bridgePort = n;
				break;
			}
			case '--devices': {
				const n = arg.integer(0, 64);
				if (n === null) return arg.bad();
				options.devices = n;
				break;
			}
			case '--frame-size': {
				const v = arg.value();
				const m = v === null ? null : /^(\d+)x(\d+)$/.exec(v);
				const width = m ? integer(m[1]!, 64, 4096) : null;
				const height = m ? integer(m[2]!, 64, 4096) : null;
				if (width === null || height === null) return arg.bad();
				options.frameSize = { width, height };
				break;
			}
			case '--action-interval': {
				const n = arg.integer(0, 3_600_000);
				if (n === null) return arg.bad();
				options.actionIntervalMs = n;
				break;
			}
			case '--chat-step': {
				const n = arg.integer(0, 60_000);
				if (n === null) return arg.bad();
				options.chatStepMs = n;
				break;
			}
			case '--mode': {
				const v = arg.value();
				if (!isControlMode(v)) return arg.bad();
				options.mode = v;
				break;
			}
			case '--browser': {
				const v = arg.value();
				if (v === null || !isBrowserAddress(v) || options.browsers.length >= 8) return arg.bad();
				options.browsers = [...options.browsers, v];
				break;
			}
			case '--seed': {
				const n = arg.integer(0, 2 ** 32 - 1);
				if (n === null) return arg.bad();
				options.seed = n;
				break;
			}
			default:
				// A newer host may pass more; say so and carry on.
				warnings.push(`ignoring unknown argument ${arg.text}`);
		}
		return undefined;
	});
	return stop ?? { kind: 'run', options, warnings };
}
