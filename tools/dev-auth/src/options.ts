// Command line of the development sign-in service.

import { walkArguments, type CommandLine } from '../../shared/command-line.ts';
import type { Decision } from './decision.ts';

export interface Options {
	/** Port on 127.0.0.1; 0 picks a free one (the chosen port is reported on stderr). */
	port: number;
	/** The one client this service knows. */
	clientId: string;
	/** The one redirect URI registered for that client. */
	redirectUri: string;
	/** What the authorization page does with a valid request. */
	decision: Decision;
	/** Lifetime of access tokens in seconds. */
	accessTtl: number;
	/** Lifetime of authorization codes in seconds. */
	codeTtl: number;
	/** The person who signs in. */
	email: string;
	givenName: string;
	familyName: string;
}

export const DEFAULT_OPTIONS: Options = {
	port: 8787,
	clientId: 'veloran-cockpit-development-0001',
	redirectUri: 'veloran://callback',
	decision: 'ask',
	accessTtl: 3600,
	codeTtl: 60,
	email: 'pilot@veloran.dev',
	givenName: 'Avery',
	familyName: 'Pilot'
};

export const USAGE = `usage: veloran-dev-auth [options]
  --port N              serve on http://127.0.0.1:N (default 8787; 0 = any free port)
  --client-id ID        the client allowed to sign in (default veloran-cockpit-development-0001)
  --redirect-uri URI    the redirect URI registered for it (default veloran://callback)
  --auto-approve        the authorization page approves at once instead of asking
  --deny                the authorization page refuses at once (access_denied)
  --access-ttl SECONDS  lifetime of access tokens (default 3600)
  --code-ttl SECONDS    lifetime of authorization codes (default 60)
  --user EMAIL          the person who signs in (default pilot@veloran.dev)
  --name "GIVEN FAMILY" that person's name (default "Avery Pilot", or made from --user)
  --help                show this text`;

export type ParseResult = CommandLine<Options>;

const capitalise = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

/** "ada.lovelace@x" gives Ada Lovelace; "pilot@x" gives Pilot with no family name. */
export function namesFromEmail(email: string): { givenName: string; familyName: string } {
	const words = email.split('@')[0]!.split(/[._+-]+/).filter(Boolean).map(capitalise);
	return { givenName: words[0] ?? 'Pilot', familyName: words.slice(1).join(' ') };
}

export function parseOptions(argv: readonly string[]): ParseResult {
	const options: Options = { ...DEFAULT_OPTIONS };
	// Set by the walk below; the annotation keeps TypeScript from narrowing it to null.
	let name = null as string | null;
	let userGiven = false;
	const stop = walkArguments(argv, (arg) => {
		switch (arg.name) {
			case '--help':
			case '-h':
				return { kind: 'help' };
			case '--auto-approve':
				options.decision = 'approve';
				break;
			case '--deny':
				options.decision = 'deny';
				break;
			case '--port': {
				const n = arg.integer(0, 65535);
				if (n === null) return arg.bad();
				options.port = n;
				break;
			}
			case '--access-ttl':
			case '--code-ttl': {
				const n = arg.integer(1, 366 * 86400);
				if (n === null) return arg.bad();
				if (arg.name === '--access-ttl') options.accessTtl = n;
				else options.codeTtl = n;
				break;
			}
			case '--client-id': {
				const v = arg.value();
				if (v === null || !/^[A-Za-z0-9._~-]{1,128}$/.test(v)) return arg.bad();
				options.clientId = v;
				break;
			}
			case '--redirect-uri': {
				const v = arg.value();
				if (v === null || !URL.canParse(v) || v.includes('#')) return arg.bad();
				options.redirectUri = v;
				break;
			}
			case '--user': {
				const v = arg.value();
				if (v === null || !/^[^\s@"<>]+@[^\s@"<>]+$/.test(v)) return arg.bad();
				options.email = v;
				userGiven = true;
				break;
			}
			case '--name': {
				const v = arg.value();
				if (v === null || v.trim() === '') return arg.bad();
				name = v.trim();
				break;
			}
			default:
				return { kind: 'error', message: `unknown argument ${arg.text}` };
		}
		return undefined;
	});
	if (stop) return stop;
	if (name !== null) {
		const [given, ...family] = name.split(/\s+/);
		options.givenName = given!;
		options.familyName = family.join(' ');
	} else if (userGiven) {
		Object.assign(options, namesFromEmail(options.email));
	}
	return { kind: 'run', options };
}
