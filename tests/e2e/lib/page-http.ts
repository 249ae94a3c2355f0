// Drives the host's HTTP operations from the page, the way the page's
// client does: open, send, then read the body chunk by chunk.
import type { Session } from './webdriver.ts';

export interface PageResponse {
	ok: boolean;
	error?: string;
	status?: number;
	url?: string;
	headers?: [string, string][];
	body?: string;
}

export function fetchFromPage(
	session: Session,
	url: string,
	init: { method?: string; headers?: [string, string][]; body?: string } = {}
): Promise<PageResponse> {
	return session.executeAsync<PageResponse>(
		`const [url, init, done] = arguments;
		 const ipc = window.__veloranIpc;
		 (async () => {
		   const body = init.body === undefined ? null : btoa(init.body);
		   const rid = await ipc.invoke('http.open', { method: init.method || 'GET', url, headers: init.headers || [], body });
		   const head = await ipc.invoke('http.send', { rid });
		   let text = '';
		   for (;;) {
		     const chunk = atob(await ipc.invoke('http.readBody', { rid: head.rid }));
		     if (chunk === '\\x01') break;
		     if (chunk.charCodeAt(chunk.length - 1) !== 0) throw new Error('chunk without its end byte');
		     text += chunk.slice(0, -1);
		   }
		   return { ok: true, status: head.status, url: head.url, headers: head.headers, body: text };
		 })().then(done, (error) => done({ ok: false, error: String(error && error.message) }));`,
		url,
		init
	);
}
