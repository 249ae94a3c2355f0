// Entry point: the daemon as a process. Besides what every development tool
// does (see tools/shared/run-tool.ts), the parent watchdog may end it, and
// SIGUSR2 asks for the frame counts.

import { runTool } from '../../shared/run-tool.ts';
import { log } from '../../shared/log.ts';
import { parseOptions, USAGE } from './options.ts';
import { describeStats, startDaemon } from './daemon.ts';
import { watchParent } from './watchdog.ts';

runTool({
	usage: USAGE,
	parseOptions,
	prepare: (options, stop, daemon) => {
		if (options.parentWatchdog) watchParent((reason) => stop(reason));
		// Benchmarks ask for the frame counts at the start and end of their window.
		process.on('SIGUSR2', () => {
			const running = daemon();
			if (running) log(describeStats(running.stats()));
		});
	},
	start: startDaemon,
	portTaken: (options) => `port ${options.bridgePort} on 127.0.0.1 is already in use; is another daemon running?`,
	startsWhat: 'the bridge'
});
