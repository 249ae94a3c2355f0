import { describe, expect, it } from 'vitest';
import { accountSettingsFrom, serviceBaseUrl, settingVariables } from './build-settings';

const variables = {
	VELORAN_AUTHORIZE_URL: 'https://auth.veloran.test/oauth/authorize',
	VELORAN_AUTH_API_BASE_URL: 'https://auth.veloran.test',
	VELORAN_CLIENT_ID: 'veloran-cockpit-0001',
	VELORAN_ACCOUNT_API_BASE_URL: 'https://api.veloran.test',
	VELORAN_RELAY_URL: 'wss://relay.veloran.test/relay'
};

describe('service base URLs', () => {
	// The page appends /oauth/token and /api/account/me; the host's scope
	// allows base + "/*" in normal form, so each spelling must end up there.
	it.each([
		['https://auth.veloran.test/', 'https://auth.veloran.test'],
		['https://auth.veloran.test//', 'https://auth.veloran.test'],
		['https://auth.veloran.test:443', 'https://auth.veloran.test'],
		['http://127.0.0.1:80/', 'http://127.0.0.1'],
		['http://[::1]:8787', 'http://[::1]:8787'],
		['http://[0:0:0:0:0:0:0:1]:8787/', 'http://[::1]:8787'],
		['HTTPS://Auth.Veloran.TEST', 'https://auth.veloran.test'],
		['https://veloran.test/auth/', 'https://veloran.test/auth'],
		['https://veloran.test/a/../auth', 'https://veloran.test/auth']
	])('%s becomes %s', (value, base) => {
		expect(serviceBaseUrl('VELORAN_AUTH_API_BASE_URL', value)).toBe(base);
	});

	it.each([
		['auth.veloran.test', 'VELORAN_AUTH_API_BASE_URL is not a URL: "auth.veloran.test"'],
		['ftp://auth.veloran.test', 'VELORAN_AUTH_API_BASE_URL must be an https or http URL: "ftp://auth.veloran.test"'],
		['https://auth.veloran.test/?v=1', 'no query or fragment'],
		['https://auth.veloran.test/#top', 'no query or fragment'],
		['https://auth.veloran.test/?', 'no query or fragment']
	])('%s is refused', (value, message) => {
		expect(() => serviceBaseUrl('VELORAN_AUTH_API_BASE_URL', value)).toThrow(message);
	});
});

describe('the settings of a build', () => {
	it('come from the variables, the bases in normal form', () => {
		expect(
			accountSettingsFrom({
				...variables,
				VELORAN_AUTH_API_BASE_URL: 'https://auth.veloran.test:443/',
				VELORAN_ACCOUNT_API_BASE_URL: 'http://[::1]:8787/'
			})
		).toEqual({
			authorizeUrl: 'https://auth.veloran.test/oauth/authorize',
			authApiBaseUrl: 'https://auth.veloran.test',
			clientId: 'veloran-cockpit-0001',
			accountApiBaseUrl: 'http://[::1]:8787',
			relayUrl: 'wss://relay.veloran.test/relay'
		});
	});

	it('are refused when any is missing or empty, naming each and how to build', () => {
		expect(() => accountSettingsFrom({})).toThrow(
			`The page build needs ${Object.values(settingVariables).join(', ')}. Build it through CMake`
		);
		expect(() => accountSettingsFrom({ ...variables, VELORAN_CLIENT_ID: '', VELORAN_RELAY_URL: undefined })).toThrow(
			'The page build needs VELORAN_CLIENT_ID, VELORAN_RELAY_URL. Build it through CMake (cmake --build build)'
		);
	});
});
