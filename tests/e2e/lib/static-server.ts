// Serves a built page from a folder on 127.0.0.1, the way the page expects
// to be served: a file when the path names one, index.html for any other
// path without an extension (client-side routes), and 404 for a missing file.
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, resolve, sep } from 'node:path';

const TYPES: Record<string, string> = {
	'.html': 'text/html; charset=utf-8',
	'.js': 'text/javascript; charset=utf-8',
	'.mjs': 'text/javascript; charset=utf-8',
	'.css': 'text/css; charset=utf-8',
	'.json': 'application/json; charset=utf-8',
	'.svg': 'image/svg+xml',
	'.png': 'image/png',
	'.woff2': 'font/woff2',
	'.txt': 'text/plain; charset=utf-8'
};

export interface StaticServer {
	readonly url: string;
	close(): Promise<void>;
}

async function isFile(path: string): Promise<boolean> {
	try {
		return (await stat(path)).isFile();
	} catch {
		return false;
	}
}

export async function serveStatic(root: string): Promise<StaticServer> {
	const base = resolve(root);

	const server: Server = createServer(async (request, response) => {
		const reply = (status: number, body: Buffer | string, type = 'text/plain; charset=utf-8') => {
			response.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
			response.end(request.method === 'HEAD' ? undefined : body);
		};
		if (request.method !== 'GET' && request.method !== 'HEAD') return reply(405, 'method not allowed');

		let path: string;
		try {
			path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname);
		} catch {
			return reply(400, 'bad path');
		}
		const file = resolve(join(base, path));
		if (file !== base && !file.startsWith(base + sep)) return reply(404, 'not found');

		if (await isFile(file)) {
			return reply(200, await readFile(file), TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream');
		}
		// A missing asset is an error the page must not hide behind index.html.
		if (extname(path) !== '') return reply(404, 'not found');
		return reply(200, await readFile(join(base, 'index.html')), TYPES['.html']);
	});

	await new Promise<void>((done, fail) => {
		server.once('error', fail);
		server.listen(0, '127.0.0.1', () => done());
	});
	const address = server.address();
	const port = typeof address === 'object' && address ? address.port : 0;
	return {
		url: `http://127.0.0.1:${port}`,
		close: () =>
			new Promise<void>((done) => {
				server.closeAllConnections();
				server.close(() => done());
			})
	};
}
