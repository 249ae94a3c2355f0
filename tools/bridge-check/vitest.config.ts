import { defineConfig } from 'vitest/config';

export default defineConfig({
	test: {
		environment: 'node',
		include: ['src/**/*.test.ts'],
		// Each file runs the kit against daemons and peers of its own.
		maxWorkers: 2,
		testTimeout: 90_000,
		hookTimeout: 20_000
	}
});
