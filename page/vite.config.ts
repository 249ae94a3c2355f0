import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

// Account settings for this build (set by CMake); the page falls back to the
// development services for any that are unset.
const accountSettingNames = [
	'VELORAN_AUTHORIZE_URL',
	'VELORAN_AUTH_API_BASE_URL',
	'VELORAN_CLIENT_ID',
	'VELORAN_ACCOUNT_API_BASE_URL',
	'VELORAN_RELAY_URL'
];
const accountSettings = Object.fromEntries(
	accountSettingNames.flatMap((name) => (process.env[name] ? [[name, process.env[name]]] : []))
);

export default defineConfig({
	plugins: [sveltekit()],
	define: {
		__VELORAN_SETTINGS__: JSON.stringify(accountSettings)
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
					include: ['src/**/*.node.test.ts']
				}
			}
		]
	}
});
