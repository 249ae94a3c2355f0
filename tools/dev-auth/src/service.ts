// The development sign-in service put together: one HTTP server on loopback
// for the authorization page, the token endpoint, the account API and the
// development controls.

import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Options } from './options.ts';
import type { Context } from './context.ts';
import { personFor } from './identity.ts';
import { AuthorizationCodes } from './codes.ts';
import { Sessions } from './sessions.ts';
import { PendingRequests } from './pending.ts';
import { Faults } from './faults.ts';
import { RequestLog } from './request-log.ts';
import { handleAnswer, handleAuthorize } from './authorize.ts';
import { handleToken } from './token-endpoint.ts';
import { handleAccount } from './account-api.ts';
import { handleControl, isControlPath } from './dev-controls.ts';
import { errorBody, sendJson, type Exchange } from './http.ts';
import { log } from '../../shared/log.ts';

export interface Service {
	readonly port: number;
	readonly baseUrl: string;
	close(): Promise<void>;
}

type Route = (ctx: Context, ex: Exchange) => void | Promise<void>;

const ROUTES: Record<string, Route> = {
	'/oauth/authorize': handleAuthorize,
	'/oauth/authorize/approve': (ctx, ex) => handleAnswer(ctx, ex, true),
	'/oauth/authorize/deny': (ctx, ex) => handleAnswer(ctx, ex, false),
	'/oauth/token': handleToken,
	'/api/account/me': handleAccount
};

function route(path: string): Route {
	if (isControlPath(path)) return handleControl;
	return (
		ROUTES[path] ??
		((_ctx, ex) => {
			ex.note.error = 'not_found';
			sendJson(ex.res, 404, errorBody('not_found', `There is nothing at ${path}.`));
		})
	);
}

/** One line per request on stderr: method, path, grant or decision, status, error code. No query, no body. */
function describe(method: string, path: string, status: number, ex: Exchange): string {
	const what = ex.note.grant ?? ex.note.decision;
	const grant = what ? ` (${what})` : '';
	const error = ex.note.error ? ` ${ex.note.error}` : '';
	return `${method} ${path}${grant} → ${status}${error}`;
}

function listen(server: ReturnType<typeof createServer>, port: number): Promise<number> {
	return new Promise((resolve, reject) => {
		server.once('error', reject);
		server.listen(port, '127.0.0.1', () => {
			server.off('error', reject);
			resolve((server.address() as AddressInfo).port);
		});
	});
}

export async function startService(options: Options): Promise<Service> {
	let ctx: Context | null = null;

	const serve = async (req: IncomingMessage, res: ServerResponse) => {
		const url = new URL(req.url ?? '/', 'http://127.0.0.1');
		const method = req.method ?? '?';
		const ex: Exchange = { req, res, url, note: {} };
		res.on('finish', () => {
			log(describe(method, url.pathname, res.statusCode, ex));
			if (ctx && !isControlPath(url.pathname)) {
				ctx.requests.record({ at: new Date().toISOString(), method, path: url.pathname, status: res.statusCode, ...ex.note });
			}
		});
		try {
			if (ctx === null) throw new Error('request before the service was ready');
			await route(url.pathname)(ctx, ex);
		} catch (err) {
			// A bug must not end the service: report it and answer 500.
			log(`internal error on ${method} ${url.pathname}: ${(err as Error).stack ?? String(err)}`);
			ex.note.error = 'server_error';
			if (!res.headersSent) sendJson(res, 500, errorBody('server_error', 'The sign-in service failed; see its log.'));
			else res.destroy();
		}
	};

	const server = createServer((req, res) => void serve(req, res));
	server.keepAliveTimeout = 5000;
	const port = await listen(server, options.port);
	const baseUrl = `http://127.0.0.1:${port}`;
	const person = personFor(options.email, options.givenName, options.familyName);
	ctx = {
		options,
		person,
		client: { clientId: options.clientId, redirectUri: options.redirectUri },
		baseUrl,
		createdAt: new Date(),
		codes: new AuthorizationCodes(options.codeTtl * 1000),
		sessions: new Sessions(person, baseUrl, options.accessTtl),
		pending: new PendingRequests(),
		faults: new Faults(),
		requests: new RequestLog(),
		decision: options.decision
	};

	return {
		port,
		baseUrl,
		close: () =>
			new Promise<void>((resolve) => {
				server.close(() => resolve());
				server.closeAllConnections();
			})
	};
}
