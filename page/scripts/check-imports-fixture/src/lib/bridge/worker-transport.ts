export const workerTransport = () => new Worker(new URL('./frames.worker.ts', import.meta.url), { type: 'module' });
