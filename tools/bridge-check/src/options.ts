// The kit's command line.

import { walkArguments, type CommandLine } from '../../shared/command-line.ts';
import { cases } from './cases.ts';

export const USAGE = `usage: bridge-check [URL] [options]

Checks that the bridge at URL (default ws://127.0.0.1:7878) speaks the
protocol the Veloran deck relies on, one case at a time.

  --json            one JSON object on standard output instead of the table
  --only A,B        run only these cases
  --skip A,B        run all but these cases
  --provoke TEXT    a chat text that makes the daemon ask for clearance
                    (the clearance case is skipped without one)
  --answer-ms N     how long one answer may take (default 5000)
  --help            this text

Cases: ${cases.map((c) => c.name).join(', ')}
Exit status: 0 when no case failed, 1 when one did, 2 for a bad command line.`;

export interface Options {
	url: string;
	json: boolean;
	only: string[] | null;
	skip: string[];
	provoke?: string;
	answerMs: number;
}

export function parseOptions(argv: readonly string[]): CommandLine<Options> {
	const options: Options = { url: 'ws://127.0.0.1:7878', json: false, only: null, skip: [], answerMs: 5000 };
	const known = new Set(cases.map((c) => c.name));
	const names = (text: string | null) => (text === null ? null : text.split(',').filter((name) => name !== ''));
	const stop = walkArguments(argv, (arg) => {
		switch (arg.name) {
			case '--help':
				return { kind: 'help' };
			case '--json':
				options.json = true;
				return undefined;
			case '--only':
			case '--skip': {
				const list = names(arg.value());
				if (list === null || list.length === 0 || list.some((name) => !known.has(name))) return arg.bad();
				if (arg.name === '--only') options.only = list;
				else options.skip = list;
				return undefined;
			}
			case '--provoke': {
				const text = arg.value();
				if (text === null || text.trim() === '') return arg.bad();
				options.provoke = text;
				return undefined;
			}
			case '--answer-ms': {
				const ms = arg.integer(100, 600_000);
				if (ms === null) return arg.bad();
				options.answerMs = ms;
				return undefined;
			}
			default:
				if (arg.text.startsWith('--')) return { kind: 'error', message: `unknown option ${arg.name}` };
				if (!/^wss?:\/\//.test(arg.text)) return { kind: 'error', message: `not a ws:// or wss:// address: ${arg.text}` };
				options.url = arg.text;
				return undefined;
		}
	});
	return stop ?? { kind: 'run', options };
}
