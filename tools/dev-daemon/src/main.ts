// Entry point: arguments, start, and the end of the process (signals, the
// parent watchdog, a taken port).

import { parseOptions, USAGE } from './options.ts';
import { describeStats, startDaemon, type Daemon } from './daemon.ts';
import { watchParent } from './watchdog.ts';
import { log } from '../../shared/log.ts';

const EXIT_USAGE = 2;
const EXIT_PORT_TAKEN = 3;
const EXIT_FAILED = 1;

async function main(): Promise<void> {
	// When the host is gone its end of our stderr pipe may be too: leave quietly.
	process.stderr.on('error', () => process.exit(0));

	const parsed = parseOptions(process.argv.slice(2));
	if (parsed.kind === 'help') {
		process.stdout.write(`${USAGE}\n`);
		return;
	}
	if (parsed.kind === 'error') {
		log(parsed.message);
		log(USAGE);
		process.exit(EXIT_USAGE);
	}
	const { options, warnings } = parsed;
	for (const w of warnings) log(w);

	let daemon: Daemon | null = null;
	let stopping = false;
	const stop = (why: string, code = 0) => {
		if (stopping) return;
		stopping = true;
		log(`stopping: ${why}`);
		// Give the sockets a moment to close, but never hang on them.
		setTimeout(() => process.exit(code), 500).unref();
		void (daemon?.close() ?? Promise.resolve()).finally(() => process.exit(code));
	};

	if (options.parentWatchdog) watchParent((reason) => stop(reason));
	process.on('SIGTERM', () => stop('SIGTERM'));
	process.on('SIGINT', () => stop('SIGINT'));
	process.on('SIGHUP', () => stop('SIGHUP'));
	// Benchmarks ask for the frame counts at the start and end of their window.
	process.on('SIGUSR2', () => {
		if (daemon) log(describeStats(daemon.stats()));
	});

	try {
		daemon = await startDaemon(options);
	} catch (err) {
		const e = err as NodeJS.ErrnoException;
		if (e.code === 'EADDRINUSE') {
			log(`port ${options.bridgePort} on 127.0.0.1 is already in use; is another daemon running?`);
			process.exit(EXIT_PORT_TAKEN);
		}
		log(`cannot start the bridge: ${e.message}`);
		process.exit(EXIT_FAILED);
	}
	if (stopping) await daemon.close();
}

process.on('uncaughtException', (err) => {
	// Bad input must never end the daemon; a bug is reported and the daemon goes on.
	log(`internal error: ${err.stack ?? err.message}`);
});

void main();
