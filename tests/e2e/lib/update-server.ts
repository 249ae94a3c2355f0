// The update server of the tests: HTTPS on the address of the build's update
// endpoint, with a certificate from an authority made for the run (the
// cockpit trusts it through SSL_CERT_FILE), serving a release manifest and
// packages signed by the real minisign tool with the development key.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildSettings, repo } from './cockpit.ts';
import { waitForFreePort } from './processes.ts';

const devKey = join(repo, 'tools', 'dev-update', 'dev-update.key');

export interface Route {
	status?: number;
	body: Buffer | string;
	type?: string;
	/** Sends the body in this many pieces, `gapMs` apart, so that a download takes a while. */
	pieces?: number;
	gapMs?: number;
	/** Holds the body of the first request until release(path); later requests are answered at once. */
	hold?: boolean;
}

export class UpdateServer {
	private readonly routes = new Map<string, Route>();
	private readonly held = new Map<string, () => void>();
	readonly requests: string[] = [];

	private constructor(
		private readonly server: Server,
		private readonly dir: string,
		/** The authority to put in SSL_CERT_FILE. */
		readonly caFile: string
	) {}

	static async start(): Promise<UpdateServer> {
		const dir = mkdtempSync(join(tmpdir(), 'update-server-'));
		const openssl = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
		openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
			'-subj', '/CN=Update test authority', '-addext', 'basicConstraints=critical,CA:TRUE',
			'-keyout', 'ca.key', '-out', 'ca.pem');
		openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
			'-keyout', 'server.key', '-out', 'server.csr');
		writeFileSync(join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
		openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
			'-extfile', 'server.ext', '-out', 'server.pem');
		let self: UpdateServer | undefined;
		const server = createServer(
			{ key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) },
			(request, response) => {
				const path = (request.url ?? '/').split('?')[0];
				self?.requests.push(path);
				const route = self?.routes.get(path);
				if (!route) {
					response.writeHead(404).end();
					return;
				}
				const body = Buffer.from(route.body);
				response.writeHead(route.status ?? 200, {
					'content-type': route.type ?? 'application/octet-stream',
					'content-length': String(body.length)
				});
				const pieces = route.pieces ?? 1;
				const size = Math.ceil(body.length / pieces);
				const send = (index: number) => {
					if (index >= pieces - 1) return response.end(body.subarray(index * size));
					response.write(body.subarray(index * size, (index + 1) * size));
					setTimeout(() => send(index + 1), route.gapMs ?? 0);
				};
				if (route.hold && self && !self.held.has(path)) self.held.set(path, () => send(0));
				else send(0);
			}
		);
		const endpoint = new URL(buildSettings.updateEndpoint);
		await waitForFreePort(Number(endpoint.port || 443), 'the update server');
		await new Promise<void>((resolve, reject) => {
			server.once('error', reject);
			server.listen(Number(endpoint.port || 443), endpoint.hostname, resolve);
		});
		self = new UpdateServer(server, dir, join(dir, 'ca.pem'));
		return self;
	}

	/** The update endpoint's path, as the build names it. */
	get manifestPath(): string {
		return new URL(buildSettings.updateEndpoint).pathname;
	}

	url(path: string): string {
		return new URL(path, buildSettings.updateEndpoint).toString();
	}

	route(path: string, route: Route): void {
		this.routes.set(path, route);
	}

	/** Sends the body held back for `path`. */
	release(path: string): void {
		this.held.get(path)?.();
	}

	/** Standard base64 of the minisign signature file of `content`, made with the development key. */
	sign(content: Buffer | string): string {
		const file = join(this.dir, `signed-${Date.now()}-${Math.random().toString(36).slice(2)}`);
		writeFileSync(file, content);
		execFileSync('minisign', ['-S', '-s', devKey, '-m', file, '-t', 'test package'], { stdio: ['ignore', 'pipe', 'pipe'] });
		return readFileSync(`${file}.minisig`).toString('base64');
	}

	/** Offers `version` for this copy (platform key "linux-x86_64"), its package at `/packages/<name>`. */
	offer(
		version: string,
		name: string,
		content: Buffer | string,
		signature = this.sign(content),
		pace: Pick<Route, 'pieces' | 'gapMs' | 'hold'> = {}
	): void {
		this.route(`/packages/${name}`, { body: content, ...pace });
		this.route(this.manifestPath, {
			type: 'application/json',
			body: JSON.stringify({
				version,
				notes: `Release ${version}`,
				pub_date: '2026-12-01T10:00:00Z',
				platforms: { 'linux-x86_64': { url: this.url(`/packages/${name}`), signature } }
			})
		});
	}

	async close(): Promise<void> {
		this.server.closeAllConnections();
		await new Promise<void>((resolve) => this.server.close(() => resolve()));
		rmSync(this.dir, { recursive: true, force: true });
	}
}
