import { defineConfig } from 'vitest/config';

// One real window at a time: the machine has two cores and every scenario
// starts a host with its web processes.
export default defineConfig({
	test: {
		include: ['**/*.test.ts'],
		exclude: ['node_modules/**'],
		environment: 'node',
		fileParallelism: false,
		testTimeout: 60_000,
		hookTimeout: 60_000
	}
});
