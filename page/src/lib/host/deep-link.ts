import { insideHost, invoke, listen } from './ipc';

/** The URLs the application was started with, or null. */
export async function getCurrentUrls(): Promise<string[] | null> {
	if (!insideHost) return null;
	return invoke<string[] | null>('deepLink.getCurrent');
}

/** Calls `callback` with URLs that reach the application while it runs. */
export function onOpenUrl(callback: (urls: string[]) => void): () => void {
	return listen<string[]>('deep-link://new-url', callback);
}
