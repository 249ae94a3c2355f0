import { defineConfig } from 'vitest/config';

export default defineConfig({
	test: {
		environment: 'node',
		include: ['src/**/*.test.ts'],
		// Every file starts daemons of its own; two at a time is what the machine affords.
		maxWorkers: 2,
		testTimeout: 20_000,
		hookTimeout: 20_000
	}
});
