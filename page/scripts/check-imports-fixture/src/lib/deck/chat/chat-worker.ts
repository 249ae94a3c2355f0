// Planted: a view family that starts the worker itself.
export const start = async () => {
	const { workerTransport } = await import('$lib/bridge/worker-transport');
	return [workerTransport, new Worker(new URL('$lib/bridge/frames.worker.ts', import.meta.url))];
};
