// The authorization page: checks the request, asks the person (or answers
// for them when started so), and sends the browser back to the client's
// redirect URI with a fresh code or with access_denied.

import type { Context } from './context.ts';
import type { AuthorizationRequest } from './authorize-request.ts';
import { checkAuthorizationRequest } from './authorize-request.ts';
import { refusalPage, signInPage } from './html.ts';
import { BodyTooLarge, mediaType, methodNotAllowed, readBody, redirect, sendHtml, type Exchange } from './http.ts';

export const DENIED_DESCRIPTION = 'Sign-in was declined in the browser.';

function callbackUrl(redirectUri: string, params: Record<string, string>): string {
	return `${redirectUri}${redirectUri.includes('?') ? '&' : '?'}${new URLSearchParams(params).toString()}`;
}

function approve(ctx: Context, ex: Exchange, request: AuthorizationRequest): void {
	const code = ctx.codes.issue({
		clientId: request.clientId,
		redirectUri: request.redirectUri,
		codeChallenge: request.codeChallenge,
		scopes: request.scopes
	});
	ex.note.decision = 'approved';
	redirect(ex.res, callbackUrl(request.redirectUri, { code, state: request.state }));
}

function deny(ex: Exchange, request: AuthorizationRequest): void {
	ex.note.decision = 'denied';
	redirect(
		ex.res,
		callbackUrl(request.redirectUri, { error: 'access_denied', error_description: DENIED_DESCRIPTION, state: request.state })
	);
}

function refuse(ex: Exchange, problem: string): void {
	ex.note.error = 'invalid_request';
	sendHtml(ex.res, 400, refusalPage(problem));
}

/** GET /oauth/authorize */
export function handleAuthorize(ctx: Context, ex: Exchange): void {
	if (ex.req.method !== 'GET') return methodNotAllowed(ex, 'GET');
	const checked = checkAuthorizationRequest(ex.url.searchParams, ctx.client);
	if (!checked.ok) return refuse(ex, checked.problem);
	const { request } = checked;
	if (ctx.decision === 'approve') return approve(ctx, ex, request);
	if (ctx.decision === 'deny') return deny(ex, request);
	sendHtml(ex.res, 200, signInPage(ctx.person, request.clientId, request.scopes, ctx.pending.add(request)));
}

/** POST /oauth/authorize/approve and /oauth/authorize/deny, from the sign-in page's forms. */
export async function handleAnswer(ctx: Context, ex: Exchange, approved: boolean): Promise<void> {
	if (ex.req.method !== 'POST') return methodNotAllowed(ex, 'POST');
	if (mediaType(ex.req) !== 'application/x-www-form-urlencoded') {
		return refuse(ex, 'The answer must come from the sign-in page’s form.');
	}
	let body: Buffer;
	try {
		body = await readBody(ex.req);
	} catch (err) {
		if (err instanceof BodyTooLarge) return refuse(ex, 'The answer is too large.');
		throw err;
	}
	const id = new URLSearchParams(body.toString('utf8')).get('request') ?? '';
	const request = ctx.pending.take(id);
	if (request === null) {
		return refuse(ex, 'This sign-in request is no longer open: it was already answered or is more than ten minutes old.');
	}
	if (approved) approve(ctx, ex, request);
	else deny(ex, request);
}
