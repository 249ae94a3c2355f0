// The updater calls against a stand-in for the host's side of the IPC: an
// invoke that waits for the test's answer and event channels the test can
// send on, as the host's script provides them.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { checkForUpdate, downloadAndInstall, releaseUpdate, type DownloadEvent } from './updater';

interface Call {
	op: string;
	args: unknown;
	/** The channels listened to when the call was made. */
	listening: string[];
	resolve(value: unknown): void;
	reject(failure: unknown): void;
}

let calls: Call[];
let channels: Map<string, (payload: unknown) => void>;

beforeEach(() => {
	calls = [];
	channels = new Map();
	window.__veloranIpc = {
		invoke: (op, args) =>
			new Promise((resolve, reject) => calls.push({ op, args, listening: [...channels.keys()], resolve, reject })),
		listen(channel, callback) {
			channels.set(channel, callback);
			return () => channels.delete(channel);
		}
	};
});

afterEach(() => {
	delete window.__veloranIpc;
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('checkForUpdate', () => {
	it('asks "updater.check" without arguments and answers what the host found', async () => {
		const found = { rid: 4, currentVersion: '0.1.9', version: '0.2.0', date: null, body: 'Fixes', rawJson: {} };
		const answer = checkForUpdate();
		expect(calls.map(({ op, args }) => [op, args])).toEqual([['updater.check', undefined]]);
		calls[0].resolve(found);
		expect(await answer).toEqual(found);
	});
});

describe('downloadAndInstall', () => {
	it.each([
		['installed', (call: Call) => call.resolve(null), undefined],
		['failed', (call: Call) => call.reject(new Error('Failed to install package')), 'Failed to install package']
	])('listens on a fresh channel before asking, passes its events on, and stops listening once %s', async (_case, end, failure) => {
		const events: DownloadEvent[] = [];
		const done = downloadAndInstall(9, (event) => events.push(event));
		const [call] = calls;
		expect(call.op).toBe('updater.downloadAndInstall');
		const { rid, channel } = call.args as { rid: number; channel: string };
		expect(rid).toBe(9);
		expect(channel).toMatch(/^updater:\/\/download\/\w+$/);
		expect(call.listening).toEqual([channel]);

		const sent: DownloadEvent[] = [
			{ event: 'Started', data: { contentLength: 20 } },
			{ event: 'Progress', data: { chunkLength: 12 } },
			{ event: 'Progress', data: { chunkLength: 8 } },
			{ event: 'Finished' }
		];
		for (const event of sent) channels.get(channel)!(event);
		end(call);
		if (failure === undefined) await done;
		else await expect(done).rejects.toThrow(failure);

		expect(events).toEqual(sent);
		expect(channels.size).toBe(0);
	});

	it('gives every download a channel of its own', async () => {
		void downloadAndInstall(1, () => {});
		void downloadAndInstall(1, () => {});
		const [first, second] = calls.map((call) => (call.args as { channel: string }).channel);
		expect(first).not.toBe(second);
		expect([...channels.keys()]).toEqual([first, second]);
	});
});

describe('releaseUpdate', () => {
	it.each([
		['accepted', (call: Call) => call.resolve(null)],
		['refused', (call: Call) => call.reject(new Error('unknown resource id 5'))]
	])('asks "resources.close" for the handle and settles quietly when %s', async (_case, end) => {
		const done = releaseUpdate(5);
		expect(calls.map(({ op, args }) => [op, args])).toEqual([['resources.close', { rid: 5 }]]);
		end(calls[0]);
		await expect(done).resolves.toBeUndefined();
		await settle();
	});
});
