// The account settings of a build, read from the VELORAN_* variables that the
// CMake build passes to the page build (vite.config.ts). There are no
// defaults here: a page built without them would talk to services nobody
// chose, so reading them fails with a message that names what is missing.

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

/** The environment variable that carries each setting. */
export const settingVariables: Readonly<Record<keyof AccountSettings, string>> = Object.freeze({
	authorizeUrl: 'VELORAN_AUTHORIZE_URL',
	authApiBaseUrl: 'VELORAN_AUTH_API_BASE_URL',
	clientId: 'VELORAN_CLIENT_ID',
	accountApiBaseUrl: 'VELORAN_ACCOUNT_API_BASE_URL',
	relayUrl: 'VELORAN_RELAY_URL'
});

/**
 * A service base URL in the URL standard's normal form without trailing
 * slashes, so that base + "/oauth/token" is the URL the host's scope allows
 * (lower-case host, no default port, IPv6 literal in brackets). Throws on a
 * URL that is not http(s) or carries a query or fragment.
 */
export function serviceBaseUrl(name: string, value: string): string {
	let url: URL;
	try {
		url = new URL(value);
	} catch {
		throw new Error(`${name} is not a URL: "${value}"`);
	}
	if (url.protocol !== 'https:' && url.protocol !== 'http:') {
		throw new Error(`${name} must be an https or http URL: "${value}"`);
	}
	if (url.search !== '' || url.hash !== '' || value.includes('?') || value.includes('#')) {
		throw new Error(`${name} must have no query or fragment, since paths are appended to it: "${value}"`);
	}
	return url.href.replace(/\/+$/, '');
}

/** The settings from the variables; throws naming every one that is unset or empty. */
export function accountSettingsFrom(variables: Readonly<Record<string, string | undefined>>): AccountSettings {
	const missing = Object.values(settingVariables).filter((name) => !variables[name]);
	if (missing.length > 0) {
		throw new Error(
			`The page build needs ${missing.join(', ')}. Build it through CMake (cmake --build build), ` +
				'which passes its build settings, or set these variables as README.md shows.'
		);
	}
	const value = (key: keyof AccountSettings) => variables[settingVariables[key]] as string;
	return {
		authorizeUrl: value('authorizeUrl'),
		authApiBaseUrl: serviceBaseUrl(settingVariables.authApiBaseUrl, value('authApiBaseUrl')),
		clientId: value('clientId'),
		accountApiBaseUrl: serviceBaseUrl(settingVariables.accountApiBaseUrl, value('accountApiBaseUrl')),
		relayUrl: value('relayUrl')
	};
}
