// Serves the shop page on a free loopback port for the daemon's own browser
// devices.

import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { SHOP_HTML } from './shop-page.ts';

export interface ShopServer {
	/** The shop's address, ending in /shop/. */
	readonly url: string;
	close(): Promise<void>;
}

export function startShop(): Promise<ShopServer> {
	const server = createServer((request, response) => {
		const path = (request.url ?? '/').split('?')[0];
		if (request.method !== 'GET' && request.method !== 'HEAD') {
			response.writeHead(405, { allow: 'GET, HEAD' }).end();
			return;
		}
		if (path === '/' || path === '/shop') {
			response.writeHead(302, { location: '/shop/' }).end();
			return;
		}
		if (path !== '/shop/') {
			response.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' }).end('not found\n');
			return;
		}
		response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
		response.end(request.method === 'HEAD' ? undefined : SHOP_HTML);
	});
	return new Promise((resolve, reject) => {
		server.once('error', reject);
		server.listen(0, '127.0.0.1', () => {
			const { port } = server.address() as AddressInfo;
			resolve({
				url: `http://127.0.0.1:${port}/shop/`,
				close: () =>
					new Promise<void>((done) => {
						server.closeAllConnections();
						server.close(() => done());
					})
			});
		});
	});
}
