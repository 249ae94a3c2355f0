// The page's one sign-in and account session: the status that decides between
// the sign-in gate and the deck, the sign-in through the system browser, the
// session restored at start, the account read with one token refresh, and
// sign-out. Operations never throw to the views; failures end up in `error`.
//
// Tokens are kept in private fields, in the record store (the desktop's secret
// store) and in `token`, which the page root hands to the relay. They are never
// written to local storage, logged or shown.

import { getCurrentUrls, onOpenUrl } from '$lib/host/deep-link';
import { hostFetch } from '$lib/host/http';
import { insideHost } from '$lib/host/ipc';
import { openInBrowser } from '$lib/host/opener';
import { readSecret, removeSecret, writeSecret } from '$lib/host/secrets';
import { errorFromResponse, errorText } from './errors';
import { isObject } from './jwt';
import { authorizationUrl, codeExchangeBody, parseCallback, refreshBody, takeTokenResponse } from './oauth';
import { codeChallenge, randomString } from './pkce';
import {
	moveStoredRecords,
	PKCE_RECORD,
	pendingLoginText,
	readPendingLogin,
	readStoredSession,
	RecordStore,
	SESSION_RECORD,
	sessionText,
	type SecretStore,
	type Session,
	type User
} from './records';
import { settings as builtSettings, type AccountSettings } from './settings';

export type { PendingLogin, Session, User } from './records';
export type { AccountSettings } from './settings';

export type AuthStatus = 'loading' | 'signedout' | 'authorizing' | 'signedin';

/** The account API's answer, kept whole; the page reads only `email`. */
export interface Account {
	email?: string;
	[member: string]: unknown;
}

/** What the store needs of the desktop host. */
export interface AuthHost {
	/** Whether the page runs inside the host; outside it records stay in memory. */
	insideHost: boolean;
	secrets: SecretStore;
	/** The URLs the application was started with (null or empty when none). */
	currentUrls(): Promise<string[] | null>;
	/** Subscribes to URLs that reach the running application; returns the unsubscribe. */
	onOpenUrl(callback: (urls: string[]) => void): () => void;
	openInBrowser(url: string): Promise<void>;
}

const pageHost: AuthHost = {
	insideHost,
	secrets: { read: readSecret, write: writeSecret, remove: removeSecret },
	currentUrls: getCurrentUrls,
	onOpenUrl,
	openInBrowser
};

export const VERIFY_FAILED = 'Login could not be verified. Please try again.';
export const SIGN_IN_FAILED = 'Sign-in failed';
export const ACCOUNT_FAILED = 'Could not load your account';

export class AuthStore {
	#status = $state.raw<AuthStatus>('loading');
	#user = $state.raw<User | null>(null);
	#account = $state.raw<Account | null>(null);
	#error = $state.raw<string | null>(null);
	// The access token; "" when none.
	#token = $state.raw('');

	#refreshToken = '';
	#expiresAt = 0;
	// The user of the session (from the token or the stored record). `user` may
	// instead show one made from the account's e-mail, which is never stored.
	#sessionUser: User | null = null;
	#listening = false;

	readonly #host: AuthHost;
	readonly #settings: AccountSettings;
	readonly #records: RecordStore;

	constructor(host: AuthHost = pageHost, settings: AccountSettings = builtSettings) {
		this.#host = host;
		this.#settings = settings;
		this.#records = new RecordStore(host.insideHost ? host.secrets : null);
	}

	get status() { return this.#status; }
	get user() { return this.#user; }
	get account() { return this.#account; }
	get error() { return this.#error; }
	get token() { return this.#token; }

	/** Start-up: takes over old records, listens for callbacks, then a start URL or the stored session. */
	async init(): Promise<void> {
		try {
			await moveStoredRecords(this.#records);
			this.#listenForCallbacks();
			if (this.#host.insideHost && (await this.#handleStartUrl())) return;
			const session = await readStoredSession(this.#records);
			if (session === null || session.accessToken === '') {
				this.#status = 'signedout';
				return;
			}
			this.#setSession(session);
			this.#status = 'loading';
			await this.loadAccount();
		} catch (failure) {
			this.#error = errorText(failure);
			this.#status = 'signedout';
		}
	}

	/** Opens the authorization page in the browser and waits for the callback. */
	async startLogin(): Promise<void> {
		this.#error = null;
		try {
			const verifier = randomString(64);
			const state = randomString(32);
			const challenge = await codeChallenge(verifier);
			await this.#records.write(PKCE_RECORD, pendingLoginText({ verifier, state }));
			const url = authorizationUrl({
				authorizeUrl: this.#settings.authorizeUrl,
				clientId: this.#settings.clientId,
				state,
				challenge
			});
			this.#status = 'authorizing';
			await this.#host.openInBrowser(url);
		} catch (failure) {
			this.#error = errorText(failure);
			this.#status = 'signedout';
		}
	}

	/** Stops waiting for the browser. The pending sign-in stays, so a late callback still completes it. */
	cancelLogin(): void {
		if (this.#status === 'authorizing') this.#status = 'signedout';
	}

	/** Reads the account with the held token; a refused token is refreshed once when `retry`. */
	async loadAccount(retry = true): Promise<void> {
		// A result counts only while the token it was asked with is still held:
		// after a sign-out or a newer sign-in it belongs to a session that is gone.
		const token = this.#token;
		const current = () => this.#token === token;
		try {
			const response = await hostFetch(`${this.#settings.accountApiBaseUrl}/api/account/me`, {
				method: 'GET',
				headers: { Authorization: `Bearer ${token}` }
			});
			if (!current()) return;
			if (response.status === 401 && retry && (await this.#refreshTokens())) {
				await this.loadAccount(false);
				return;
			}
			if (!current()) return;
			if (response.status === 401) {
				this.#clearSession();
				return;
			}
			if (!response.ok) {
				const message = await errorFromResponse(response, ACCOUNT_FAILED);
				if (!current()) return;
				this.#error = message;
				this.#status = 'signedout';
				return;
			}
			const account = await response.json();
			if (!current()) return;
			if (!isObject(account)) throw new Error(ACCOUNT_FAILED);
			this.#account = account;
			const email = account.email;
			if (this.#user === null && typeof email === 'string' && email !== '') {
				// Only for the page: the stored session keeps the user of the token.
				this.#user = { id: '', email, firstName: null, lastName: null };
			}
			this.#status = 'signedin';
		} catch (failure) {
			if (!current()) return;
			this.#error = errorText(failure);
			this.#status = 'signedout';
		}
	}

	/** Forgets the session here and in the record store. No request is sent. */
	logout(): void {
		this.#clearSession();
	}

	/** True when the start URL was a callback and decided the start-up. */
	async #handleStartUrl(): Promise<boolean> {
		let urls: unknown;
		try {
			urls = await this.#host.currentUrls();
		} catch {
			return false;
		}
		const first = Array.isArray(urls) ? urls[0] : undefined;
		// A start URL that is not a usable callback goes on to the stored session.
		return typeof first === 'string' && (await this.#handleCallback(first));
	}

	#listenForCallbacks(): void {
		if (this.#listening || !this.#host.insideHost) return;
		try {
			this.#host.onOpenUrl((urls) => {
				const first = Array.isArray(urls) ? urls[0] : undefined;
				if (typeof first === 'string') void this.#handleCallback(first);
			});
			this.#listening = true;
		} catch {
			// Without the subscription only start URLs complete a sign-in.
		}
	}

	/** Handles a callback URL; false when it was ignored. */
	async #handleCallback(url: string): Promise<boolean> {
		const callback = parseCallback(url);
		if (callback.kind === 'ignored') return false;
		const pending = await readPendingLogin(this.#records);
		if (callback.kind === 'refused') {
			// An error link can come from anywhere: its text reaches the sign-in
			// screen only when it answers the sign-in this page is waiting for.
			// The pending record stays, so the person can simply try again.
			if (pending === null || callback.state !== pending.state) return false;
			this.#error = callback.message;
			this.#status = 'signedout';
			return true;
		}
		if (pending === null || callback.state !== pending.state) {
			this.#error = VERIFY_FAILED;
			this.#status = 'signedout';
			return true;
		}
		// Removed before the exchange, so a repeat of this callback fails the check.
		await this.#records.remove(PKCE_RECORD);
		await this.#exchangeCode(callback.code, pending.verifier);
		return true;
	}

	async #exchangeCode(code: string, verifier: string): Promise<void> {
		this.#error = null;
		this.#status = 'loading';
		try {
			const response = await hostFetch(`${this.#settings.authApiBaseUrl}/oauth/token`, {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: codeExchangeBody(code, verifier, this.#settings.clientId)
			});
			if (!response.ok) {
				this.#error = await errorFromResponse(response, SIGN_IN_FAILED);
				this.#status = 'signedout';
				return;
			}
			if (!(await this.#applyTokens(await response.json()))) {
				this.#error = SIGN_IN_FAILED;
				this.#status = 'signedout';
				return;
			}
			await this.loadAccount();
		} catch (failure) {
			this.#error = errorText(failure);
			this.#status = 'signedout';
		}
	}

	/** Takes a token response and saves the session; false when it holds no access token. */
	async #applyTokens(tokenResponse: unknown): Promise<boolean> {
		const next = takeTokenResponse(this.#session(), tokenResponse, Date.now());
		if (next === null) return false;
		this.#setSession(next);
		await this.#saveSession();
		return true;
	}

	async #refreshTokens(): Promise<boolean> {
		const refreshToken = this.#refreshToken;
		if (refreshToken === '') return false;
		const token = this.#token;
		try {
			const response = await hostFetch(`${this.#settings.authApiBaseUrl}/oauth/token`, {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: refreshBody(refreshToken, this.#settings.clientId)
			});
			if (!response.ok) return false;
			const body = await response.json();
			// Signed out, or signed in anew, while the refresh was on its way.
			if (this.#token !== token) return false;
			return await this.#applyTokens(body);
		} catch {
			return false;
		}
	}

	#clearSession(): void {
		this.#token = '';
		this.#refreshToken = '';
		this.#expiresAt = 0;
		this.#sessionUser = null;
		this.#user = null;
		this.#account = null;
		void this.#records.remove(PKCE_RECORD);
		void this.#saveSession();
		this.#status = 'signedout';
	}

	async #saveSession(): Promise<void> {
		if (this.#token === '') {
			await this.#records.remove(SESSION_RECORD);
			return;
		}
		await this.#records.write(SESSION_RECORD, sessionText(this.#session()));
	}

	#session(): Session {
		return {
			accessToken: this.#token,
			refreshToken: this.#refreshToken,
			expiresAt: this.#expiresAt,
			user: this.#sessionUser
		};
	}

	#setSession(session: Session): void {
		// A session that kept its user (a token without readable claims) keeps the shown one too.
		const shown = session.user === this.#sessionUser ? this.#user : session.user;
		this.#token = session.accessToken;
		this.#refreshToken = session.refreshToken;
		this.#expiresAt = session.expiresAt;
		this.#sessionUser = session.user;
		this.#user = shown;
	}
}

export const auth = new AuthStore();
