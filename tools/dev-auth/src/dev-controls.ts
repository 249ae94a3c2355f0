// Controls for tests and for trying the cockpit by hand, under /dev/. They
// answer only local programs: the service listens on loopback, and a request
// that carries an Origin header (a web page's fetch or form) is refused, so
// no page open in a browser can drive them.

import type { Context } from './context.ts';
import { isDecision, DECISIONS } from './decision.ts';
import type { FaultTarget } from './faults.ts';
import { BodyTooLarge, errorBody, readBody, sendJson, type Exchange } from './http.ts';

class ControlError extends Error {
	constructor(
		readonly status: number,
		message: string
	) {
		super(message);
	}
}

async function jsonBody(ex: Exchange): Promise<Record<string, unknown>> {
	let raw: Buffer;
	try {
		raw = await readBody(ex.req);
	} catch (err) {
		if (err instanceof BodyTooLarge) throw new ControlError(413, 'The request body is too large.');
		throw err;
	}
	if (raw.length === 0) return {};
	let body: unknown;
	try {
		body = JSON.parse(raw.toString('utf8'));
	} catch {
		throw new ControlError(400, 'The request body is not valid JSON.');
	}
	if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new ControlError(400, 'The request body must be a JSON object.');
	return body as Record<string, unknown>;
}

async function arm(ctx: Context, ex: Exchange, target: FaultTarget): Promise<unknown> {
	const body = await jsonBody(ex);
	const { status, message = null, count = 1 } = body;
	if (typeof status !== 'number' || !Number.isInteger(status) || status < 400 || status > 599) {
		throw new ControlError(400, 'status must be an HTTP error status (400 to 599).');
	}
	if (message !== null && typeof message !== 'string') throw new ControlError(400, 'message must be a string.');
	if (typeof count !== 'number' || !Number.isInteger(count) || count < 1) throw new ControlError(400, 'count must be a positive integer.');
	ctx.faults.arm(target, { status, message }, count);
	return { armed: target, status, count };
}

type Control = (ctx: Context, ex: Exchange) => Promise<unknown>;

const CONTROLS: Record<string, Record<string, Control>> = {
	'/dev/expire-access-tokens': {
		POST: async (ctx) => ({ expired: ctx.sessions.expireAccessTokens() })
	},
	'/dev/fail-account': { POST: (ctx, ex) => arm(ctx, ex, 'account') },
	'/dev/fail-token': { POST: (ctx, ex) => arm(ctx, ex, 'token') },
	'/dev/authorize': {
		GET: async (ctx) => ({ decision: ctx.decision }),
		POST: async (ctx, ex) => {
			const { decision } = await jsonBody(ex);
			if (!isDecision(decision)) throw new ControlError(400, `decision must be one of ${DECISIONS.join(', ')}.`);
			ctx.decision = decision;
			return { decision };
		}
	},
	'/dev/requests': {
		GET: async (ctx) => ({ requests: ctx.requests.list() }),
		DELETE: async (ctx) => {
			ctx.requests.clear();
			return { requests: [] };
		}
	}
};

export function isControlPath(path: string): boolean {
	return path === '/dev' || path.startsWith('/dev/');
}

/** Anything under /dev/. */
export async function handleControl(ctx: Context, ex: Exchange): Promise<void> {
	const routes = CONTROLS[ex.url.pathname];
	try {
		if (ex.req.headers.origin !== undefined) throw new ControlError(403, 'The development controls do not answer web pages.');
		if (routes === undefined) throw new ControlError(404, `There is no development control ${ex.url.pathname}.`);
		const control = routes[ex.req.method ?? ''];
		if (control === undefined) {
			ex.note.error = 'method_not_allowed';
			const allow = Object.keys(routes).join(', ');
			return sendJson(ex.res, 405, errorBody('method_not_allowed', `${ex.url.pathname} answers ${allow}.`), { Allow: allow });
		}
		sendJson(ex.res, 200, await control(ctx, ex));
	} catch (err) {
		if (!(err instanceof ControlError)) throw err;
		ex.note.error = 'control_refused';
		sendJson(ex.res, err.status, errorBody('control_refused', err.message));
	}
}
