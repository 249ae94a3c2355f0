// Service addresses and the client identifier, fixed when the page is built.
// The build passes the VELORAN_* environment variables in (see vite.config.ts);
// any that are unset fall back to the development services on loopback.

export interface AccountSettings {
	/** The auth service's authorization page. */
	authorizeUrl: string;
	/** The auth service's API; the token endpoint is this plus /oauth/token. */
	authApiBaseUrl: string;
	/** The client identifier the auth service issued to the cockpit. */
	clientId: string;
	/** The account API; the account is read at this plus /api/account/me. */
	accountApiBaseUrl: string;
	/** The relay WebSocket URL handed to the daemon. */
	relayUrl: string;
}

declare const __VELORAN_SETTINGS__: Partial<Record<string, string>> | undefined;

const built: Partial<Record<string, string>> =
	typeof __VELORAN_SETTINGS__ === 'undefined' ? {} : __VELORAN_SETTINGS__;

function setting(name: string, fallback: string): string {
	const value = built[name];
	return typeof value === 'string' && value !== '' ? value : fallback;
}

function withoutTrailingSlash(url: string): string {
	return url.replace(/\/+$/, '');
}

export const settings: Readonly<AccountSettings> = Object.freeze({
	authorizeUrl: setting('VELORAN_AUTHORIZE_URL', 'http://127.0.0.1:8787/oauth/authorize'),
	authApiBaseUrl: withoutTrailingSlash(setting('VELORAN_AUTH_API_BASE_URL', 'http://127.0.0.1:8787')),
	clientId: setting('VELORAN_CLIENT_ID', 'veloran-cockpit-development-0001'),
	accountApiBaseUrl: withoutTrailingSlash(setting('VELORAN_ACCOUNT_API_BASE_URL', 'http://127.0.0.1:8787')),
	relayUrl: setting('VELORAN_RELAY_URL', 'ws://127.0.0.1:8787/relay')
});

export const { authorizeUrl, authApiBaseUrl, clientId, accountApiBaseUrl, relayUrl } = settings;
