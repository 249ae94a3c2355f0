// Small pieces of HTTP shared by the endpoints: bodies, JSON and HTML
// answers, redirects, CORS.

import type { IncomingMessage, ServerResponse } from 'node:http';

/** What the request log and the stderr line say about one request, besides method, path and status. */
export interface Note {
	/** The token request's grant_type. */
	grant?: string;
	/** How the authorization page answered: "approved" or "denied". */
	decision?: string;
	/** The OAuth error code of a refusal. */
	error?: string;
}

export interface Exchange {
	readonly req: IncomingMessage;
	readonly res: ServerResponse;
	readonly url: URL;
	readonly note: Note;
}

export const MAX_BODY_BYTES = 64 * 1024;

export class BodyTooLarge extends Error {}

export async function readBody(req: IncomingMessage): Promise<Buffer> {
	const chunks: Buffer[] = [];
	let size = 0;
	for await (const chunk of req as AsyncIterable<Buffer>) {
		size += chunk.length;
		if (size > MAX_BODY_BYTES) throw new BodyTooLarge(`body over ${MAX_BODY_BYTES} bytes`);
		chunks.push(chunk);
	}
	return Buffer.concat(chunks);
}

/** The media type of the request body in lower case, without parameters; "" when none. */
export function mediaType(req: IncomingMessage): string {
	return (req.headers['content-type'] ?? '').split(';')[0]!.trim().toLowerCase();
}

const NO_STORE = { 'Cache-Control': 'no-store', Pragma: 'no-cache' };

export function sendJson(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
	const text = JSON.stringify(body);
	res.writeHead(status, {
		...NO_STORE,
		...headers,
		'Content-Type': 'application/json; charset=utf-8',
		'Content-Length': Buffer.byteLength(text)
	});
	res.end(text);
}

export function sendText(res: ServerResponse, status: number, text: string, headers: Record<string, string> = {}): void {
	res.writeHead(status, { ...NO_STORE, ...headers, 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
	res.end(text);
}

export function sendHtml(res: ServerResponse, status: number, html: string): void {
	res.writeHead(status, {
		...NO_STORE,
		'Content-Type': 'text/html; charset=utf-8',
		'Content-Length': Buffer.byteLength(html),
		'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'",
		'X-Frame-Options': 'DENY',
		'Referrer-Policy': 'no-referrer'
	});
	res.end(html);
}

export function redirect(res: ServerResponse, location: string): void {
	res.writeHead(302, { ...NO_STORE, Location: location, 'Content-Length': 0, 'Referrer-Policy': 'no-referrer' });
	res.end();
}

/** Lets a page opened in an ordinary browser call the token endpoint and the account API with fetch. */
export const CORS_HEADERS: Record<string, string> = {
	'Access-Control-Allow-Origin': '*',
	'Access-Control-Expose-Headers': 'WWW-Authenticate'
};

export function answerPreflight(res: ServerResponse, methods: string): void {
	res.writeHead(204, {
		...CORS_HEADERS,
		'Access-Control-Allow-Methods': methods,
		'Access-Control-Allow-Headers': 'Content-Type, Authorization',
		'Access-Control-Max-Age': '600',
		'Content-Length': 0
	});
	res.end();
}

/** The JSON error body the page reads: it shows error_description, else error, else message. */
export function errorBody(error: string, description: string): { error: string; error_description: string; message: string } {
	return { error, error_description: description, message: description };
}

export function methodNotAllowed(ex: Exchange, allow: string, headers: Record<string, string> = {}): void {
	ex.note.error = 'method_not_allowed';
	sendJson(ex.res, 405, errorBody('method_not_allowed', `${ex.url.pathname} does not answer ${ex.req.method}; use ${allow}.`), {
		...headers,
		Allow: allow
	});
}
