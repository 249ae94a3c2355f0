// The authorization-code grant with PKCE as the cockpit speaks it: the
// authorization URL, the callback URL the browser returns through, the JSON
// bodies sent to the token endpoint and the taking of a token response.

import { decodeJwtPayload, isObject } from './jwt';
import type { Session, User } from './records';

export const redirectUri = 'veloran://callback';
export const oauthScopes = 'openid email profile offline_access';
/** Assumed lifetime of an access token whose response has no expires_in. */
export const DEFAULT_EXPIRES_IN_S = 3600;

export interface AuthorizationRequest {
	authorizeUrl: string;
	clientId: string;
	state: string;
	challenge: string;
}

/** The authorization page's URL with its seven parameters, form-encoded, in this order. */
export function authorizationUrl(request: AuthorizationRequest): string {
	const url = new URL(request.authorizeUrl);
	const params: [string, string][] = [
		['client_id', request.clientId],
		['response_type', 'code'],
		['redirect_uri', redirectUri],
		['scope', oauthScopes],
		['state', request.state],
		['code_challenge', request.challenge],
		['code_challenge_method', 'S256']
	];
	for (const [name, value] of params) url.searchParams.set(name, value);
	return url.href;
}

/**
 * What a URL that reached the page through the deep link asks for. Both a
 * refusal and a code carry the callback's `state`, which must match the
 * pending sign-in before either is believed.
 */
export type Callback =
	| { kind: 'ignored' }
	| { kind: 'refused'; message: string; state: string | null }
	| { kind: 'code'; code: string; state: string | null };

/**
 * Reads a callback URL. A URL that does not parse, or carries neither a code
 * nor an error, is ignored.
 */
export function parseCallback(url: string): Callback {
	let params: URLSearchParams;
	try {
		params = new URL(url).searchParams;
	} catch {
		return { kind: 'ignored' };
	}
	const error = params.get('error');
	if (error !== null) {
		const description = params.get('error_description');
		const message = description !== null && description !== '' ? description : error;
		return { kind: 'refused', message, state: params.get('state') };
	}
	const code = params.get('code');
	if (code === null || code === '') return { kind: 'ignored' };
	return { kind: 'code', code, state: params.get('state') };
}

/** The token endpoint's JSON body for a code exchange, members in order. */
export function codeExchangeBody(code: string, verifier: string, clientId: string): string {
	return JSON.stringify({
		grant_type: 'authorization_code',
		code,
		redirect_uri: redirectUri,
		client_id: clientId,
		code_verifier: verifier
	});
}

/** The token endpoint's JSON body for a refresh, members in order. */
export function refreshBody(refreshToken: string, clientId: string): string {
	return JSON.stringify({ grant_type: 'refresh_token', refresh_token: refreshToken, client_id: clientId });
}

function claimText(value: unknown): string | null {
	if (value === undefined || value === null) return null;
	return typeof value === 'string' ? value : String(value);
}

/** The person named by an access token's claims. */
export function userFromClaims(claims: Record<string, unknown>): User {
	return {
		id: claimText(claims.sub) ?? '',
		email: claimText(claims.email) ?? '',
		firstName: claimText(claims.given_name),
		lastName: claimText(claims.family_name)
	};
}

function expiresInSeconds(value: unknown): number {
	const seconds = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
	return typeof seconds === 'number' && Number.isFinite(seconds) && seconds >= 0 ? seconds : DEFAULT_EXPIRES_IN_S;
}

/**
 * The session after a token response taken at time `now` (ms). A response
 * without a refresh token keeps the held one; a token that is not a readable
 * JWT keeps the held user. Null when the response has no access token, which
 * must not count as a sign-in.
 */
export function takeTokenResponse(held: Session, response: unknown, now: number): Session | null {
	if (!isObject(response)) return null;
	const accessToken = response.access_token;
	if (typeof accessToken !== 'string' || accessToken === '') return null;
	const refreshToken = response.refresh_token;
	const claims = decodeJwtPayload(accessToken);
	return {
		accessToken,
		refreshToken: typeof refreshToken === 'string' && refreshToken !== '' ? refreshToken : held.refreshToken,
		expiresAt: now + expiresInSeconds(response.expires_in) * 1000,
		user: claims === null ? held.user : userFromClaims(claims)
	};
}
