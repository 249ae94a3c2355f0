import { insideHost, invoke } from './ipc';

/** Opens `url` in the system's default browser (a new browsing context outside the host). */
export async function openInBrowser(url: string): Promise<void> {
	if (!insideHost) {
		window.open(url, '_blank', 'noopener');
		return;
	}
	await invoke<null>('opener.openUrl', { url });
}
