// Service addresses and the client identifier, fixed when the page is built:
// vite.config.ts reads them with accountSettingsFrom and defines them here
// (the tests get their own values there too; a development server started
// without them defines null, and the page stops here saying so).

import type { AccountSettings } from './build-settings';

export type { AccountSettings } from './build-settings';

declare const __VELORAN_SETTINGS__: AccountSettings | null;

function builtSettings(): AccountSettings {
	if (__VELORAN_SETTINGS__ === null) {
		throw new Error('The page was served without its build settings (VELORAN_*); README.md shows how to pass them.');
	}
	return __VELORAN_SETTINGS__;
}

export const settings: Readonly<AccountSettings> = Object.freeze({ ...builtSettings() });

export const { authorizeUrl, authApiBaseUrl, clientId, accountApiBaseUrl, relayUrl } = settings;
