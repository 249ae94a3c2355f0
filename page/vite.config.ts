import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { accountSettingsFrom, type AccountSettings } from './src/lib/account/build-settings.js';

// The page's tests run against services of their own, named here: nothing in
// the page falls back to an address nobody chose.
const testSettings: AccountSettings = {
	authorizeUrl: 'https://auth.veloran.test/oauth/authorize',
	authApiBaseUrl: 'https://auth.veloran.test',
	clientId: 'veloran-cockpit-test-0001',
	accountApiBaseUrl: 'https://api.veloran.test',
	relayUrl: 'wss://relay.veloran.test/relay'
};

// The settings that CMake passes in the environment (or what is wrong with them).
function settingsFor(mode: string): AccountSettings | Error {
	if (mode === 'test') return testSettings;
	try {
		return accountSettingsFrom(process.env);
	} catch (error) {
		return error as Error;
	}
}

// A build stops with the message when a setting is missing or malformed.
// Tools that only load this file (the type checker) go on without them, and a
// development server started without them serves a page that fails at load
// naming them.
function requireSettings(settings: AccountSettings | Error): Plugin {
	return {
		name: 'veloran-build-settings',
		apply: 'build',
		buildStart() {
			if (settings instanceof Error) this.error(settings.message);
		}
	};
}

export default defineConfig(({ mode }) => {
	const settings = settingsFor(mode);
	return {
		plugins: [requireSettings(settings), sveltekit()],
		define: {
			__VELORAN_SETTINGS__: JSON.stringify(settings instanceof Error ? null : settings)
		},
		test: {
			projects: [
				{
					extends: true,
					plugins: [svelteTesting()],
					test: {
						name: 'client',
						environment: 'happy-dom',
						include: ['src/**/*.test.ts'],
						exclude: ['src/**/*.node.test.ts']
					}
				},
				{
					extends: true,
					test: {
						name: 'server',
						environment: 'node',
						include: ['src/**/*.node.test.ts', 'scripts/*.node.test.ts']
					}
				}
			]
		}
	};
});
