import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// The host embeds every file of build/ and serves it from its own scheme,
		// so the output is a plain static tree without compressed twins.
		adapter: adapter({
			pages: 'build',
			assets: 'build',
			fallback: undefined,
			precompress: false,
			strict: true
		}),
		// A fixed build time keeps _app/version.json and the router chunk stable,
		// so two builds of the same sources are byte-identical.
		version: { name: '1782260676235' },
		// The entry document names its assets by absolute path.
		paths: { relative: false }
	}
};

export default config;
