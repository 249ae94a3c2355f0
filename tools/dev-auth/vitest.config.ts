import { defineConfig } from 'vitest/config';

export default defineConfig({
	test: {
		environment: 'node',
		include: ['src/**/*.test.ts'],
		// Every file starts services of its own; two files at a time is what the machine affords,
		// and starting a service (Node and tsx) can take seconds when the machine is busy.
		maxWorkers: 2,
		testTimeout: 30_000,
		hookTimeout: 60_000
	}
});
