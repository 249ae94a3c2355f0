// Entry point: the sign-in service as a process (see tools/shared/run-tool.ts);
// once it listens it says whom it signs in and where.

import { runTool } from '../../shared/run-tool.ts';
import { log } from '../../shared/log.ts';
import { parseOptions, USAGE } from './options.ts';
import { startService } from './service.ts';

runTool({
	usage: USAGE,
	parseOptions,
	start: startService,
	portTaken: (options) => `port ${options.port} on 127.0.0.1 is already in use; is another sign-in service running?`,
	startsWhat: 'the sign-in service',
	started: (service, options) => {
		const autoAnswer = options.decision === 'ask' ? '' : ` (the authorization page will ${options.decision} at once)`;
		log(`signing in ${options.email} for client ${options.clientId}, redirect ${options.redirectUri}${autoAnswer}`);
		log(`auth service listening on ${service.baseUrl}`);
	}
});
