// Everything the endpoints share for the life of the service.

import type { Options } from './options.ts';
import type { Person } from './identity.ts';
import type { Client } from './authorize-request.ts';
import type { Decision } from './decision.ts';
import type { AuthorizationCodes } from './codes.ts';
import type { Sessions } from './sessions.ts';
import type { PendingRequests } from './pending.ts';
import type { Faults } from './faults.ts';
import type { RequestLog } from './request-log.ts';

export interface Context {
	readonly options: Options;
	readonly person: Person;
	readonly client: Client;
	/** http://127.0.0.1:PORT, also the access tokens' issuer. */
	readonly baseUrl: string;
	readonly createdAt: Date;
	readonly codes: AuthorizationCodes;
	readonly sessions: Sessions;
	readonly pending: PendingRequests;
	readonly faults: Faults;
	readonly requests: RequestLog;
	/** What the authorization page does now; the development controls may change it. */
	decision: Decision;
}
