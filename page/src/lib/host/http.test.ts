// hostFetch inside the host: the request as the host receives it and the
// body reassembled from the host's chunk framing.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './bytes';

type Call = { op: string; args: Record<string, unknown> };

// Stands in for the host's side of the IPC: answers the HTTP operations
// with `chunks` as the body, framed the way the host frames it.
function installHost(status: number, chunks: Uint8Array[]) {
	const calls: Call[] = [];
	const reads = [...chunks.map((c) => Uint8Array.of(...c, 0)), Uint8Array.of(1)];
	window.__veloranIpc = {
		async invoke(op: string, args?: unknown) {
			calls.push({ op, args: args as Record<string, unknown> });
			if (op === 'http.open') return 11;
			if (op === 'http.send') return { status, statusText: '', url: 'https://api/x', headers: [['a', 'b']], rid: 12 };
			if (op === 'http.readBody') return bytesToBase64(reads.shift()!);
			throw new Error(`unexpected ${op}`);
		},
		listen: () => () => {}
	};
	return calls;
}

describe('hostFetch inside the host', () => {
	beforeEach(() => vi.resetModules());
	afterEach(() => {
		delete window.__veloranIpc;
	});

	test('reassembles a body whose characters are split across chunks', async () => {
		const text = JSON.stringify({ name: 'Zoë ✓ 🚀', n: 1 });
		const bytes = new TextEncoder().encode(text);
		// Cut inside the multi-byte characters on purpose.
		const calls = installHost(200, [bytes.subarray(0, 13), bytes.subarray(13, 21), bytes.subarray(21)]);
		const { hostFetch } = await import('./http');
		const response = await hostFetch('https://api/x');
		expect(response.ok).toBe(true);
		expect(await response.json()).toEqual({ name: 'Zoë ✓ 🚀', n: 1 });
		expect(calls.map((c) => c.op)).toEqual(['http.open', 'http.send', 'http.readBody', 'http.readBody', 'http.readBody', 'http.readBody']);
	});

	test('sends method, header pairs and the body as base64 of its UTF-8 bytes', async () => {
		const calls = installHost(401, []);
		const { hostFetch } = await import('./http');
		const response = await hostFetch('https://api/token', {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: '{"code":"é"}'
		});
		expect(response.status).toBe(401);
		expect(response.ok).toBe(false);
		expect(await response.text()).toBe('');
		const open = calls[0].args;
		expect(open).toMatchObject({ method: 'POST', url: 'https://api/token', headers: [['Content-Type', 'application/json']] });
		expect(new TextDecoder().decode(base64ToBytes(open.body as string))).toBe('{"code":"é"}');
	});

	test('a failure of the host reaches the caller', async () => {
		window.__veloranIpc = {
			invoke: async () => {
				throw new Error('url not allowed on the configured scope: https://x');
			},
			listen: () => () => {}
		};
		const { hostFetch } = await import('./http');
		await expect(hostFetch('https://x')).rejects.toThrow('url not allowed');
	});
});
