// The token endpoint: JSON bodies only. The authorization_code grant checks
// the code, the redirect URI and the PKCE verifier; the refresh_token grant
// rotates the refresh token. Refusals are JSON with error, error_description
// and message, worded for the person who reads them on the sign-in screen.

import type { Context } from './context.ts';
import { verifierMatches, VERIFIER_PATTERN } from './pkce.ts';
import { answerPreflight, BodyTooLarge, CORS_HEADERS, errorBody, mediaType, methodNotAllowed, readBody, sendJson, type Exchange } from './http.ts';
import type { TokenResponse } from './sessions.ts';

type Body = Record<string, unknown>;

/** A refusal: HTTP status, OAuth error code, text for people. */
class Refusal {
	constructor(
		readonly status: number,
		readonly error: string,
		readonly description: string
	) {}
}

const invalidRequest = (description: string) => new Refusal(400, 'invalid_request', description);
const invalidGrant = (description: string) => new Refusal(400, 'invalid_grant', description);

export const TEXTS = {
	notJsonType: 'The token endpoint takes a JSON body (Content-Type: application/json).',
	formEncoded: 'The token endpoint takes a JSON body (Content-Type: application/json), not a form-encoded one.',
	tooLarge: 'The request body is too large.',
	badJson: 'The request body is not valid JSON.',
	notObject: 'The request body must be a JSON object.',
	missing: (name: string) => `The request has no ${name}.`,
	notText: (name: string) => `The member ${name} must be a string.`,
	unsupportedGrant: (grant: string) => `The grant type "${grant.slice(0, 64)}" is not supported.`,
	unknownClient: 'The client is not registered with this service.',
	codeUnknown: 'The sign-in code is not valid. Please sign in again.',
	codeUsed: 'The sign-in code has already been used. Please sign in again.',
	codeExpired: 'The sign-in code has expired. Please sign in again.',
	codeOtherClient: 'The sign-in code was issued to another client.',
	redirectMismatch: 'The redirect_uri does not match the one of the sign-in request.',
	verifierMalformed: 'The code_verifier must be 43 to 128 characters of letters, digits, "-", ".", "_" and "~".',
	verifierMismatch: 'The code_verifier does not match the code challenge of the sign-in request.',
	refreshUnknown: 'The refresh token is not valid. Please sign in again.',
	refreshUsed: 'The refresh token has already been used; the session has been ended. Please sign in again.',
	refreshRevoked: 'The session has been ended. Please sign in again.',
	refreshOtherClient: 'The refresh token was issued to another client.'
} as const;

function text(body: Body, name: string): string {
	const value = body[name];
	if (value === undefined || value === null || value === '') throw invalidRequest(TEXTS.missing(name));
	if (typeof value !== 'string') throw invalidRequest(TEXTS.notText(name));
	return value;
}

async function readJsonBody(ex: Exchange): Promise<Body> {
	const type = mediaType(ex.req);
	if (type === 'application/x-www-form-urlencoded') throw invalidRequest(TEXTS.formEncoded);
	if (type !== 'application/json') throw invalidRequest(TEXTS.notJsonType);
	let raw: Buffer;
	try {
		raw = await readBody(ex.req);
	} catch (err) {
		if (err instanceof BodyTooLarge) throw new Refusal(413, 'invalid_request', TEXTS.tooLarge);
		throw err;
	}
	let body: unknown;
	try {
		body = JSON.parse(raw.toString('utf8'));
	} catch {
		throw invalidRequest(TEXTS.badJson);
	}
	if (typeof body !== 'object' || body === null || Array.isArray(body)) throw invalidRequest(TEXTS.notObject);
	return body as Body;
}

function exchangeCode(ctx: Context, body: Body, clientId: string): TokenResponse {
	const code = text(body, 'code');
	const redirectUri = text(body, 'redirect_uri');
	const verifier = text(body, 'code_verifier');
	if (!VERIFIER_PATTERN.test(verifier)) throw invalidRequest(TEXTS.verifierMalformed);

	const redeemed = ctx.codes.redeem(code);
	switch (redeemed.kind) {
		case 'unknown':
			throw invalidGrant(TEXTS.codeUnknown);
		case 'expired':
			throw invalidGrant(TEXTS.codeExpired);
		case 'used':
			// A code presented twice may have been stolen: end what it gave.
			if (redeemed.record.family !== null) ctx.sessions.revoke(redeemed.record.family);
			throw invalidGrant(TEXTS.codeUsed);
	}
	const { record } = redeemed;
	if (record.grant.clientId !== clientId) throw invalidGrant(TEXTS.codeOtherClient);
	if (record.grant.redirectUri !== redirectUri) throw invalidGrant(TEXTS.redirectMismatch);
	if (!verifierMatches(verifier, record.grant.codeChallenge)) throw invalidGrant(TEXTS.verifierMismatch);

	const started = ctx.sessions.start(clientId, record.grant.scopes);
	record.family = started.family;
	return started.tokens;
}

function refresh(ctx: Context, body: Body, clientId: string): TokenResponse {
	const refreshed = ctx.sessions.refresh(text(body, 'refresh_token'), clientId);
	switch (refreshed.kind) {
		case 'ok':
			return refreshed.tokens;
		case 'unknown':
			throw invalidGrant(TEXTS.refreshUnknown);
		case 'used':
			throw invalidGrant(TEXTS.refreshUsed);
		case 'revoked':
			throw invalidGrant(TEXTS.refreshRevoked);
		case 'other-client':
			throw invalidGrant(TEXTS.refreshOtherClient);
	}
}

async function answer(ctx: Context, ex: Exchange): Promise<TokenResponse> {
	const body = await readJsonBody(ex);
	const grant = text(body, 'grant_type');
	// Logged, so only a plain word; anything else is noted as "other".
	ex.note.grant = /^[\w:.-]{1,64}$/.test(grant) ? grant : 'other';
	if (grant !== 'authorization_code' && grant !== 'refresh_token') throw new Refusal(400, 'unsupported_grant_type', TEXTS.unsupportedGrant(grant));

	const clientId = body.client_id;
	if (clientId === undefined || clientId === null || clientId === '') throw new Refusal(401, 'invalid_client', TEXTS.missing('client_id'));
	if (clientId !== ctx.client.clientId) throw new Refusal(401, 'invalid_client', TEXTS.unknownClient);

	const failure = ctx.faults.take('token');
	if (failure) throw new Refusal(failure.status, 'temporarily_unavailable', failure.message ?? 'The sign-in service is not available.');

	return grant === 'authorization_code' ? exchangeCode(ctx, body, clientId) : refresh(ctx, body, clientId);
}

/** /oauth/token */
export async function handleToken(ctx: Context, ex: Exchange): Promise<void> {
	if (ex.req.method === 'OPTIONS') return answerPreflight(ex.res, 'POST, OPTIONS');
	if (ex.req.method !== 'POST') return methodNotAllowed(ex, 'POST, OPTIONS', CORS_HEADERS);
	try {
		sendJson(ex.res, 200, await answer(ctx, ex), CORS_HEADERS);
	} catch (err) {
		if (!(err instanceof Refusal)) throw err;
		ex.note.error = err.error;
		const headers: Record<string, string> = { ...CORS_HEADERS };
		if (err.status === 401) headers['WWW-Authenticate'] = 'Basic realm="veloran"';
		sendJson(ex.res, err.status, errorBody(err.error, err.description), headers);
	}
}
