import { defineConfig } from 'vitest/config';

// One real window at a time: the machine has two cores and every scenario
// starts a host with its web processes.
export default defineConfig({
	test: {
		include: ['**/*.test.ts'],
		// The release packages' tests build or take dist/ and run on their
		// own for now (VELORAN_PACKAGE_TESTS=1; see the README's Packages).
		exclude: ['node_modules/**', ...(process.env.VELORAN_PACKAGE_TESTS ? [] : ['packages.test.ts'])],
		environment: 'node',
		fileParallelism: false,
		testTimeout: 60_000,
		hookTimeout: 60_000
	}
});
