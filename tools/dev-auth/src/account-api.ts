// The account API: the signed-in person's account for a valid access token.

import type { Context } from './context.ts';
import { accountRecord } from './identity.ts';
import { answerPreflight, CORS_HEADERS, methodNotAllowed, sendJson, sendText, type Exchange } from './http.ts';

export const ACCOUNT_TEXTS = {
	missing: 'The request has no access token.',
	malformed: 'The access token is malformed.',
	signature: 'The access token was not issued by this service or has been altered.',
	expired: 'The access token has expired.',
	revoked: 'The access token has been revoked.'
} as const;

function unauthorized(ex: Exchange, problem: keyof typeof ACCOUNT_TEXTS): void {
	const description = ACCOUNT_TEXTS[problem];
	const error = problem === 'missing' ? 'unauthorized' : 'invalid_token';
	ex.note.error = error;
	const challenge = problem === 'missing' ? 'Bearer realm="veloran"' : `Bearer realm="veloran", error="invalid_token", error_description="${description}"`;
	sendJson(ex.res, 401, { error, error_description: description, message: description }, { ...CORS_HEADERS, 'WWW-Authenticate': challenge });
}

/** /api/account/me */
export function handleAccount(ctx: Context, ex: Exchange): void {
	if (ex.req.method === 'OPTIONS') return answerPreflight(ex.res, 'GET, OPTIONS');
	if (ex.req.method !== 'GET') return methodNotAllowed(ex, 'GET, OPTIONS', CORS_HEADERS);

	const failure = ctx.faults.take('account');
	if (failure) {
		ex.note.error = 'armed_failure';
		if (failure.message === null) return sendText(ex.res, failure.status, 'The account service is not available.', CORS_HEADERS);
		return sendJson(ex.res, failure.status, { message: failure.message }, CORS_HEADERS);
	}

	const header = ex.req.headers.authorization;
	if (header === undefined || header.trim() === '') return unauthorized(ex, 'missing');
	const match = /^Bearer +(\S+)\s*$/i.exec(header);
	if (!match) return unauthorized(ex, 'malformed');
	const checked = ctx.sessions.checkAccess(match[1]!);
	if (!checked.ok) return unauthorized(ex, checked.problem);
	sendJson(ex.res, 200, accountRecord(ctx.person, ctx.createdAt), CORS_HEADERS);
}
