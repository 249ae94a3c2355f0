// The checks on an authorization request. Every refusal is answered with a
// page in the browser and never with a redirect: a redirect would hand an
// unchecked request back to whatever redirect_uri it names.

import { CHALLENGE_PATTERN } from './pkce.ts';

export interface Client {
	clientId: string;
	redirectUri: string;
}

export interface AuthorizationRequest {
	clientId: string;
	redirectUri: string;
	scopes: string[];
	state: string;
	codeChallenge: string;
}

export type Checked = { ok: true; request: AuthorizationRequest } | { ok: false; problem: string };

export const KNOWN_SCOPES: readonly string[] = ['openid', 'email', 'profile', 'offline_access'];

const PARAMETERS = ['client_id', 'response_type', 'redirect_uri', 'scope', 'state', 'code_challenge', 'code_challenge_method'];
const MAX_STATE = 512;

/** A value from the request, cut short and quoted for a message. */
const quoted = (value: string) => `"${value.length > 80 ? `${value.slice(0, 80)}…` : value}"`;

export function checkAuthorizationRequest(query: URLSearchParams, client: Client): Checked {
	const refuse = (problem: string): Checked => ({ ok: false, problem });

	for (const name of PARAMETERS) {
		if (query.getAll(name).length > 1) return refuse(`The parameter ${name} appears more than once.`);
	}
	const clientId = query.get('client_id');
	if (!clientId) return refuse('The request has no client_id.');
	if (clientId !== client.clientId) return refuse(`The client ${quoted(clientId)} is not registered with this service.`);

	const redirectUri = query.get('redirect_uri');
	if (!redirectUri) return refuse('The request has no redirect_uri.');
	if (redirectUri !== client.redirectUri) {
		return refuse(`The redirect_uri ${quoted(redirectUri)} is not registered for the client "${client.clientId}".`);
	}

	const responseType = query.get('response_type');
	if (!responseType) return refuse('The request has no response_type.');
	if (responseType !== 'code') return refuse(`The response_type ${quoted(responseType)} is not supported; use "code".`);

	const scope = query.get('scope');
	if (!scope || scope.trim() === '') return refuse('The request has no scope.');
	const scopes = [...new Set(scope.split(' ').filter(Boolean))];
	const unknown = scopes.find((s) => !KNOWN_SCOPES.includes(s));
	if (unknown !== undefined) return refuse(`The scope ${quoted(unknown)} is not known to this service.`);

	const state = query.get('state');
	if (!state) return refuse('The request has no state.');
	if (state.length > MAX_STATE) return refuse(`The state is longer than ${MAX_STATE} characters.`);

	const method = query.get('code_challenge_method');
	if (!method) return refuse('The request has no code_challenge_method; use "S256".');
	if (method !== 'S256') return refuse(`The code_challenge_method ${quoted(method)} is not supported; use "S256".`);

	const challenge = query.get('code_challenge');
	if (!challenge) return refuse('The request has no code_challenge.');
	if (!CHALLENGE_PATTERN.test(challenge)) {
		return refuse(`The code_challenge must be 43 base64url characters (A–Z, a–z, 0–9, "-", "_"); this one has ${challenge.length}.`);
	}

	return { ok: true, request: { clientId, redirectUri, scopes, state, codeChallenge: challenge } };
}
