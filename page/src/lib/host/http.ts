// HTTP for the page. Inside the host, requests go through the host (which
// is not bound by the web view's cross-origin rules and keeps its own cookie
// jar); outside it, through the web view's own fetch.
import { base64ToBytes, bytesToBase64 } from './bytes';
import { insideHost, invoke } from './ipc';

export interface HostRequest {
	method?: string;
	headers?: Record<string, string>;
	body?: string;
}

export interface HostResponse {
	status: number;
	ok: boolean;
	headers: [string, string][];
	text(): Promise<string>;
	json<T = unknown>(): Promise<T>;
}

interface ResponseHead {
	status: number;
	statusText: string;
	url: string;
	headers: [string, string][];
	rid: number;
}

/** Fetches `url`; transport failures are thrown, HTTP statuses are not. */
export async function hostFetch(url: string, request: HostRequest = {}): Promise<HostResponse> {
	if (!insideHost) return browserFetch(url, request);
	const body = request.body === undefined ? null : bytesToBase64(new TextEncoder().encode(request.body));
	const rid = await invoke<number>('http.open', {
		method: request.method ?? 'GET',
		url,
		headers: Object.entries(request.headers ?? {}),
		body
	});
	const head = await invoke<ResponseHead>('http.send', { rid });
	const bytes = await readBody(head.rid);
	return makeResponse(head.status, head.headers, bytes);
}

// The body arrives in chunks, each ending in byte 0; the end is the single byte 1.
async function readBody(rid: number): Promise<Uint8Array> {
	const chunks: Uint8Array[] = [];
	for (;;) {
		const chunk = base64ToBytes(await invoke<string>('http.readBody', { rid }));
		if (chunk.length === 1 && chunk[0] === 1) break;
		chunks.push(chunk.subarray(0, chunk.length - 1));
	}
	const body = new Uint8Array(chunks.reduce((size, c) => size + c.length, 0));
	let offset = 0;
	for (const chunk of chunks) {
		body.set(chunk, offset);
		offset += chunk.length;
	}
	return body;
}

function makeResponse(status: number, headers: [string, string][], bytes: Uint8Array): HostResponse {
	const text = () => Promise.resolve(new TextDecoder().decode(bytes));
	return {
		status,
		ok: status >= 200 && status <= 299,
		headers,
		text,
		json: async <T>() => JSON.parse(await text()) as T
	};
}

async function browserFetch(url: string, request: HostRequest): Promise<HostResponse> {
	const response = await fetch(url, { method: request.method ?? 'GET', headers: request.headers, body: request.body });
	const bytes = new Uint8Array(await response.arrayBuffer());
	return makeResponse(response.status, [...response.headers.entries()], bytes);
}
