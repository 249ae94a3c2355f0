// Entry point: arguments, start, and the end of the process.

import { parseOptions, USAGE } from './options.ts';
import { startService, type Service } from './service.ts';
import { log } from '../../shared/log.ts';

const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
const EXIT_PORT_TAKEN = 3;

async function main(): Promise<void> {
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
	const { options } = parsed;

	let service: Service | null = null;
	let stopping = false;
	const stop = (why: string) => {
		if (stopping) return;
		stopping = true;
		log(`stopping: ${why}`);
		setTimeout(() => process.exit(0), 500).unref();
		void (service?.close() ?? Promise.resolve()).finally(() => process.exit(0));
	};
	process.on('SIGTERM', () => stop('SIGTERM'));
	process.on('SIGINT', () => stop('SIGINT'));
	process.on('SIGHUP', () => stop('SIGHUP'));

	try {
		service = await startService(options);
	} catch (err) {
		const e = err as NodeJS.ErrnoException;
		if (e.code === 'EADDRINUSE') {
			log(`port ${options.port} on 127.0.0.1 is already in use; is another sign-in service running?`);
			process.exit(EXIT_PORT_TAKEN);
		}
		log(`cannot start the sign-in service: ${e.message}`);
		process.exit(EXIT_FAILED);
	}
	const autoAnswer = options.decision === 'ask' ? '' : ` (the authorization page will ${options.decision} at once)`;
	log(`signing in ${options.email} for client ${options.clientId}, redirect ${options.redirectUri}${autoAnswer}`);
	log(`auth service listening on ${service.baseUrl}`);
	if (stopping) await service.close();
}

process.on('uncaughtException', (err) => {
	log(`internal error: ${err.stack ?? err.message}`);
});

void main();
