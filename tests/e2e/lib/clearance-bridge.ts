// A bridge of the test's own on the build's port: one device, frames on
// request, approvals when the test asks, and a record of what it was sent.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { WebSocketServer, type WebSocket } from 'ws';
import { waitForFreePort } from './processes.ts';

const icon = readFileSync(join(import.meta.dirname, '..', '..', '..', 'icons', '128x128.png')).toString('base64');

/** The bridge on the build's port: one device, frames on request, approvals when the test asks. */
export async function clearanceBridge() {
	await waitForFreePort(7878, 'the clearance bridge');
	const server = new WebSocketServer({ host: '127.0.0.1', port: 7878 });
	await new Promise((resolve) => server.once('listening', resolve));
	const received: { type: string; decision?: { id: string; approve: boolean; reason?: string } }[] = [];
	const sockets = new Set<WebSocket>();
	server.on('connection', (socket) => {
		sockets.add(socket);
		socket.on('close', () => sockets.delete(socket));
		socket.send(JSON.stringify({ type: 'hello', sessionId: 'clearance-1', mode: 'co-pilot' }));
		socket.on('message', (data) => {
			const message = JSON.parse(String(data));
			received.push(message);
			if (message.type === 'requestDevices') {
				socket.send(JSON.stringify({
					type: 'devices',
					devices: [{ id: 'emulator-5554', name: 'Pixel 8 Pro', platform: 'android', viewport: { width: 128, height: 128 }, devicePixelRatio: 1 }]
				}));
			}
			if (message.type === 'captureFrame') {
				socket.send(JSON.stringify({ type: 'frame', frame: { device: message.device, image: { format: 'png', base64: icon } } }));
			}
		});
	});
	const send = (message: unknown) => {
		for (const socket of sockets) socket.send(JSON.stringify(message));
	};
	return {
		received,
		decisions: () => received.filter((m) => m.type === 'decide').map((m) => m.decision),
		ask: (id: string, summary = `tap ${id}`) =>
			send({ type: 'approvalRequested', approval: { id, summary, action: { type: 'tap', device: 'emulator-5554' } } }),
		resolve: (id: string) => send({ type: 'approvalResolved', id }),
		send,
		close: () => server.close()
	};
}

