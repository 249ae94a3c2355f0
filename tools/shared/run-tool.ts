// The life of a development tool's process, the same for every tool: its
// command line, its start on a loopback port, and its end. Exit statuses:
// 0 when stopped, 1 when it cannot start, 2 for a bad argument, 3 when the
// port is taken.

import type { CommandLine } from './command-line.ts';
import { log } from './log.ts';

const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
const EXIT_PORT_TAKEN = 3;

export interface Closable {
	close(): Promise<void>;
}

export interface Tool<Options, Server extends Closable> {
	usage: string;
	parseOptions(argv: readonly string[]): CommandLine<Options>;
	/** Before the start: the tool's own reasons to stop and signals. `server()` is null until it runs. */
	prepare?(options: Options, stop: (why: string) => void, server: () => Server | null): void;
	start(options: Options): Promise<Server>;
	/** The line for a taken port: which one, and who may hold it. */
	portTaken(options: Options): string;
	/** What did not start, as in "cannot start the bridge: …". */
	startsWhat: string;
	/** Once the server listens. */
	started?(server: Server, options: Options): void;
}

/** Runs `tool` as this process. */
export function runTool<Options, Server extends Closable>(tool: Tool<Options, Server>): void {
	process.on('uncaughtException', (err) => {
		// Bad input must never end a tool; a bug is reported and the tool goes on.
		log(`internal error: ${err.stack ?? err.message}`);
	});
	void main(tool);
}

async function main<Options, Server extends Closable>(tool: Tool<Options, Server>): Promise<void> {
	// When the parent is gone its end of our stderr pipe may be too: leave quietly.
	process.stderr.on('error', () => process.exit(0));

	const parsed = tool.parseOptions(process.argv.slice(2));
	if (parsed.kind === 'help') {
		process.stdout.write(`${tool.usage}\n`);
		return;
	}
	if (parsed.kind === 'error') {
		log(parsed.message);
		log(tool.usage);
		process.exit(EXIT_USAGE);
	}
	const { options, warnings = [] } = parsed;
	for (const w of warnings) log(w);

	let server: Server | null = null;
	let stopping = false;
	const stop = (why: string) => {
		if (stopping) return;
		stopping = true;
		log(`stopping: ${why}`);
		// Give the sockets a moment to close, but never hang on them.
		setTimeout(() => process.exit(0), 500).unref();
		void (server?.close() ?? Promise.resolve()).finally(() => process.exit(0));
	};

	tool.prepare?.(options, stop, () => server);
	process.on('SIGTERM', () => stop('SIGTERM'));
	process.on('SIGINT', () => stop('SIGINT'));
	process.on('SIGHUP', () => stop('SIGHUP'));

	try {
		server = await tool.start(options);
	} catch (err) {
		const e = err as NodeJS.ErrnoException;
		if (e.code === 'EADDRINUSE') {
			log(tool.portTaken(options));
			process.exit(EXIT_PORT_TAKEN);
		}
		log(`cannot start ${tool.startsWhat}: ${e.message}`);
		process.exit(EXIT_FAILED);
	}
	tool.started?.(server, options);
	if (stopping) await server.close();
}
