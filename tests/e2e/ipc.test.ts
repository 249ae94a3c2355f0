// What the page may and may not call, and what bad calls do to the host.
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { sleep } from './lib/processes.ts';

describe('calls from the page', () => {
	let cockpit: Cockpit;
	let remote: Server;
	let remoteRequests: string[] = [];
	let remoteOrigin = '';

	beforeAll(async () => {
		remote = createServer((request, response) => {
			remoteRequests.push(request.url ?? '');
			response.setHeader('content-type', 'text/html');
			response.end('<!doctype html><title>remote</title><p>remote page</p>');
		});
		await new Promise<void>((resolve) => remote.listen(0, '127.0.0.1', resolve));
		const address = remote.address();
		remoteOrigin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
		cockpit = await Cockpit.launch(prepareInstall());
	});
	afterAll(async () => {
		await cockpit?.dispose();
		remote?.close();
	});

	test('an operation without a grant is refused with its name', async () => {
		for (const op of ['app.hide', 'window.setTitle', 'shell.spawn', 'deepLink.register']) {
			const answer = await cockpit.session.invoke(op);
			expect(answer.ok).toBe(false);
			expect(answer.error).toContain(op);
		}
		// A granted operation that this host does not implement fails plainly.
		expect(await cockpit.session.invoke('menu.new')).toEqual({ ok: false, error: 'menu.new is not available in this host' });
	});

	test('malformed calls get an error reply and the host keeps answering', async () => {
		const bad = await cockpit.session.executeAsync<string[]>(
			`const done = arguments[0];
			 const ipc = window.__veloranIpc;
			 const attempt = (f) => f().then(() => 'resolved', (e) => String(e && e.message));
			 Promise.all([
			   attempt(() => ipc.invoke('process.exit', { code: 'not a number' })),
			   attempt(() => ipc.invoke('app.version', [1, 2, 3])),
			   attempt(() => ipc.invoke('app.version', { payload: 'x'.repeat(40 * 1024 * 1024) })),
			   attempt(() => ipc.invoke('app.version', { f: () => 1 })),
			   attempt(() => ipc.invoke(42)),
			 ]).then(done);`
		);
		expect(bad[0]).toContain('invalid arguments for process.exit');
		expect(bad[1]).toBe('arguments of app.version must be an object');
		expect(bad[2]).toBe('IPC message too large');
		expect(bad[3]).not.toBe('resolved');
		expect(bad[4]).toBe('IPC message names no operation');
		expect(await cockpit.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });
	});

	test("the page's own world cannot reach the host's handler directly, and no other window can use the relay", async () => {
		expect(await cockpit.session.execute('return typeof window.webkit;')).toBe('undefined');
		// The relay and the page's IPC take the top window's own messages only.
		// A frame (one of the page's own here; one of another origin does not
		// even load) that echoes to the window what the test gives it:
		await cockpit.session.executeAsync(
			`const done = arguments[0];
			 const frame = document.createElement('iframe');
			 frame.srcdoc = '<script>addEventListener("message", (event) => parent.postMessage(event.data, "*"));</' + 'script>';
			 frame.addEventListener('load', () => done(true));
			 window.__fromFrame = (message) => frame.contentWindow.postMessage(message, '*');
			 window.__removeFrame = () => frame.remove();
			 document.body.appendChild(frame);`
		);

		// Its request gets no answer: a call the page makes just as the relay
		// has seen the frame's is answered, and nothing before it.
		const forgedRequest = await cockpit.session.executeAsync<{ answersToFrame: number; value: unknown }>(
			`const done = arguments[0];
			 let answersToFrame = 0;
			 const count = ({ data }) => { if (data && data.kind === 'veloran-ipc-reply' && data.id === 'from-frame') answersToFrame++; };
			 const follow = ({ source, data }) => {
			   if (!data || data.kind !== 'veloran-ipc-request' || data.id !== 'from-frame' || source === window) return;
			   window.removeEventListener('message', follow);
			   window.__veloranIpc.invoke('app.version').then((value) => {
			     window.removeEventListener('message', count);
			     done({ answersToFrame, value });
			   });
			 };
			 window.addEventListener('message', count);
			 window.addEventListener('message', follow);
			 window.__fromFrame({ kind: 'veloran-ipc-request', id: 'from-frame', op: 'app.version', args: null });`
		);
		expect(forgedRequest).toEqual({ answersToFrame: 0, value: '0.1.9' });

		// Its reply to a pending call of the page, there before the host's,
		// settles nothing: the call gets the host's answer.
		const forgedReply = await cockpit.session.executeAsync<{ replies: string[]; value: unknown }>(
			`const done = arguments[0];
			 const replies = [];
			 let id = null;
			 const watch = ({ source, data }) => {
			   if (!data) return;
			   if (data.kind === 'veloran-ipc-request' && data.op === 'app.version' && source === window && id === null) {
			     id = data.id;
			     window.__fromFrame({ kind: 'veloran-ipc-reply', id, ok: true, value: 'forged' });
			   }
			   if (data.kind === 'veloran-ipc-reply' && id !== null && data.id === id) replies.push(source === window ? 'host' : 'frame');
			 };
			 window.addEventListener('message', watch);
			 const end = (value) => setTimeout(() => {
			   window.removeEventListener('message', watch);
			   window.__removeFrame();
			   done({ replies, value });
			 });
			 window.__veloranIpc.invoke('app.version').then(end, (error) => end('rejected: ' + error.message));`
		);
		expect(forgedReply).toEqual({ replies: ['frame', 'host'], value: '0.1.9' });
	});

	test('the window never leaves the page: other origins load in no frame', async () => {
		remoteRequests = [];
		await cockpit.session.execute(
			`const frame = document.createElement('iframe');
			 frame.src = arguments[0] + '/framed';
			 document.body.appendChild(frame);`,
			remoteOrigin
		);
		await cockpit.session.execute('window.location.href = arguments[0] + "/navigated";', remoteOrigin);
		await sleep(1000); // a while in which no request may reach the other origin
		expect(remoteRequests).toEqual([]);
		expect(await cockpit.session.url()).toBe('cockpit://localhost/');
		expect(await cockpit.session.invoke('app.version')).toEqual({ ok: true, value: '0.1.9' });
		await cockpit.saveScreenshot('ipc-after-refused-navigation');
	});
});
