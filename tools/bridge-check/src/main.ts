// bridge-check: a conformance kit for daemon authors. It connects to a
// bridge and checks, case by case, that it speaks the protocol the deck
// relies on; see options.ts for the command line.

import { parseOptions, USAGE } from './options.ts';
import { runCases, summary, table } from './run.ts';

const line = parseOptions(process.argv.slice(2));
if (line.kind === 'help') {
	process.stdout.write(`${USAGE}\n`);
	process.exit(0);
}
if (line.kind === 'error') {
	process.stderr.write(`bridge-check: ${line.message}\n${USAGE}\n`);
	process.exit(2);
}
const { options } = line;
const results = await runCases(options);
if (options.json) {
	process.stdout.write(`${JSON.stringify({ url: options.url, summary: summary(results), cases: results })}\n`);
} else {
	process.stdout.write(`bridge-check ${options.url}\n\n${table(results)}\n\n${summary(results)}\n`);
}
process.exit(results.some((r) => r.verdict === 'fail') ? 1 : 0);
