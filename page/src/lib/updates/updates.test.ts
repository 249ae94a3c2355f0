import { describe, expect, it } from 'vitest';
import { FakeUpdateHost, settle, update } from './fake-host';
import { UpdateStore, type UpdateStatus } from './updates.svelte';

const fields = (store: UpdateStore) => ({ status: store.status, version: store.version, error: store.error });

/** A store whose held update (rid 7, version 1.2.0) is on offer. */
async function offering() {
	const host = new FakeUpdateHost();
	const store = new UpdateStore(host);
	const checked = store.check();
	host.answer(update('1.2.0', 7));
	await checked;
	return { host, store };
}

describe('UpdateStore check', () => {
	const hostFailure = 'Could not fetch a valid release JSON from the remote';
	// [case, host answer, silent, status, version, error]
	const outcomes: [string, Parameters<FakeUpdateHost['answer']>[0], boolean, UpdateStatus, string, string | null][] = [
		['an update, by hand', update('1.2.0'), false, 'available', '1.2.0', null],
		['an update, silently', update('1.2.0'), true, 'available', '1.2.0', null],
		['none, by hand', null, false, 'uptodate', '', null],
		['none, silently: nothing to show', null, true, 'idle', '', null],
		['a failure, by hand', new Error(hostFailure), false, 'error', '', hostFailure],
		['a failure, silently: hidden but kept', new Error(hostFailure), true, 'idle', '', hostFailure],
		['a failure without a message: its text form', 'offline', false, 'error', '', 'offline']
	];

	it.each(outcomes)('%s', async (_case, answer, silent, status, version, error) => {
		const host = new FakeUpdateHost();
		const store = new UpdateStore(host);
		const checked = store.check(silent);
		expect(fields(store)).toEqual({ status: 'checking', version: '', error: null });

		host.answer(answer);
		await checked;
		expect(fields(store)).toEqual({ status, version, error });
		expect(host.calls).toEqual([['check']]);
	});

	it('clears the last error when a new check starts', async () => {
		const host = new FakeUpdateHost();
		const store = new UpdateStore(host);
		const first = store.check(true);
		host.answer(new Error('timed out'));
		await first;
		expect(store.error).toBe('timed out');

		const second = store.check();
		expect(store.error).toBeNull();
		host.answer(null);
		await second;
		expect(fields(store)).toEqual({ status: 'uptodate', version: '', error: null });
	});

	it('lets the host drop a held update that a newer one replaces, not one that comes back', async () => {
		const { host, store } = await offering();
		for (const next of [update('1.2.0', 7), update('1.3.0', 8)]) {
			const checked = store.check();
			host.answer(next);
			await checked;
		}
		// A check that finds nothing leaves the held update as it is.
		const none = store.check();
		host.answer(null);
		await none;

		expect(host.calls).toEqual([['check'], ['check'], ['check'], ['release', 7], ['check']]);
		expect(store.version).toBe('1.3.0');
	});
});

describe('UpdateStore install', () => {
	it('follows the download to 25, 50 and 100 percent of 1000 bytes, then restarts', async () => {
		const { host, store } = await offering();
		const installed = store.install();
		expect(store.status).toBe('downloading');
		expect(store.progress).toBe(0);
		const [download] = host.downloads;
		expect(download.rid).toBe(7);

		const seen: number[] = [];
		download.send({ event: 'Started', data: { contentLength: 1000 } });
		seen.push(store.progress);
		for (const chunkLength of [250, 250, 499]) {
			download.send({ event: 'Progress', data: { chunkLength } });
			seen.push(store.progress);
		}
		download.send({ event: 'Finished' });
		seen.push(store.progress);
		expect(seen).toEqual([0, 0.25, 0.5, 0.999, 1]);

		// Installed only when the host says so; the restart is asked for after that.
		expect(host.calls).toEqual([['check'], ['downloadAndInstall', 7]]);
		download.resolve();
		await installed;
		expect(store.status).toBe('ready');
		expect(host.calls).toEqual([['check'], ['downloadAndInstall', 7], ['restart']]);
	});

	it('stays at 0 without a content length (or a chunk length) until Finished', async () => {
		const { host, store } = await offering();
		const installed = store.install();
		const [download] = host.downloads;
		download.send({ event: 'Started', data: { contentLength: null } });
		download.send({ event: 'Progress', data: { chunkLength: 4096 } });
		expect(store.progress).toBe(0);
		download.send({ event: 'Progress' } as never);
		expect(store.progress).toBe(0);
		download.send({ event: 'Finished' });
		expect(store.progress).toBe(1);
		download.resolve();
		await installed;
		expect(store.status).toBe('ready');
	});

	it('never shows more than the whole when the body outgrows its announced length', async () => {
		const { host, store } = await offering();
		void store.install();
		const [download] = host.downloads;
		download.send({ event: 'Started', data: { contentLength: 100 } });
		download.send({ event: 'Progress', data: { chunkLength: 150 } });
		expect(store.progress).toBe(1);
	});

	// [case, what fails, message]
	const failures: [string, 'download' | 'restart', unknown, string][] = [
		['the download or installation', 'download', new Error('The signature verification failed'), 'The signature verification failed'],
		['the restart', 'restart', new Error('restart refused'), 'restart refused'],
		['a failure without a message', 'download', 404, '404']
	];

	it.each(failures)('reports a failure of %s as "error" with its message', async (_case, where, failure, message) => {
		const { host, store } = await offering();
		if (where === 'restart') host.restartFailure = failure;
		const installed = store.install();
		if (where === 'download') host.downloads[0].reject(failure);
		else host.downloads[0].resolve();
		await installed;

		expect(fields(store)).toEqual({ status: 'error', version: '1.2.0', error: message });
		expect(host.calls.some(([op]) => op === 'restart')).toBe(where === 'restart');
	});

	it('does nothing without a held update', async () => {
		const host = new FakeUpdateHost();
		const store = new UpdateStore(host);
		await store.install();
		expect(store.status).toBe('idle');
		expect(host.calls).toEqual([]);
	});

	it('answers a check during a download from the download, which still ends in "ready" and the restart', async () => {
		const { host, store } = await offering();
		const installed = store.install();
		const [download] = host.downloads;
		download.send({ event: 'Started', data: { contentLength: 1000 } });
		download.send({ event: 'Progress', data: { chunkLength: 500 } });

		// Neither by hand nor silently: the progress stays and the host is not asked.
		await store.check();
		await store.check(true);
		expect({ status: store.status, progress: store.progress }).toEqual({ status: 'downloading', progress: 0.5 });
		download.send({ event: 'Progress', data: { chunkLength: 250 } });
		expect(store.progress).toBe(0.75);

		download.send({ event: 'Finished' });
		download.resolve();
		await installed;
		expect(store.status).toBe('ready');
		expect(host.calls).toEqual([['check'], ['downloadAndInstall', 7], ['restart']]);
	});

	// [case, how far the install got when the second call comes]
	const secondCalls: [string, 'downloading' | 'ready'][] = [
		['while downloading', 'downloading'],
		['while restarting', 'ready']
	];

	it.each(secondCalls)('starts no second install %s, and no check brings the offer back', async (_case, stage) => {
		const { host, store } = await offering();
		host.restart = () => new Promise(() => {});
		void store.install();
		if (stage === 'ready') {
			host.downloads[0].resolve();
			await settle();
		}
		expect(store.status).toBe(stage);

		await store.check();
		await store.install();
		expect(store.status).toBe(stage);
		expect(host.calls.filter(([op]) => op !== 'restart')).toEqual([['check'], ['downloadAndInstall', 7]]);
	});

	it('lets a check that was out when the install began go, whatever it answers', async () => {
		for (const answer of [update('1.3.0', 8), null, new Error('offline')]) {
			const { host, store } = await offering();
			const checked = store.check();
			void store.install();
			host.answer(answer);
			await checked;
			expect(fields(store)).toEqual({ status: 'downloading', version: '1.2.0', error: null });
			expect(host.calls).toEqual([['check'], ['check'], ['downloadAndInstall', 7]]);
		}
	});

	it('takes checks and installs again once an install failed', async () => {
		const { host, store } = await offering();
		const installed = store.install();
		host.downloads[0].reject(new Error('The signature verification failed'));
		await installed;
		const checked = store.check();
		host.answer(update('1.2.0', 7));
		await checked;
		expect(store.status).toBe('available');
		void store.install();
		expect(host.calls).toEqual([['check'], ['downloadAndInstall', 7], ['check'], ['downloadAndInstall', 7]]);
	});
});

describe('UpdateStore dismiss', () => {
	/** Brings a fresh store to `status`; downloads and restarts wait where they stand. */
	async function storeIn(status: UpdateStatus) {
		const host = new FakeUpdateHost();
		const store = new UpdateStore(host);
		if (status === 'idle') return { host, store };
		const checked = store.check();
		if (status === 'checking') return { host, store };
		host.answer(status === 'uptodate' ? null : status === 'error' ? new Error('nope') : update('1.2.0', 7));
		await checked;
		if (status === 'downloading' || status === 'ready') {
			void store.install();
			if (status === 'ready') {
				host.restart = () => new Promise(() => {});
				host.downloads[0].resolve();
				await settle();
			}
		}
		expect(store.status).toBe(status);
		return { host, store };
	}

	it.each([
		['available', 'idle'],
		['uptodate', 'idle'],
		['error', 'idle'],
		['idle', 'idle'],
		['checking', 'checking'],
		['downloading', 'downloading'],
		['ready', 'ready']
	] as [UpdateStatus, UpdateStatus][])('from "%s" leads to "%s"', async (from, to) => {
		const { store } = await storeIn(from);
		store.dismiss();
		expect(store.status).toBe(to);
	});

	it('keeps the held update: a later install still uses it', async () => {
		const { host, store } = await offering();
		store.dismiss();
		expect(fields(store)).toEqual({ status: 'idle', version: '1.2.0', error: null });
		void store.install();
		expect(host.calls).toEqual([['check'], ['downloadAndInstall', 7]]);
	});
});

describe('UpdateStore outside the desktop host', () => {
	it('asks nothing and stays idle', async () => {
		const host = new FakeUpdateHost(false);
		const store = new UpdateStore(host);
		await store.check();
		await store.check(true);
		await store.install();
		store.dismiss();
		expect(fields(store)).toEqual({ status: 'idle', version: '', error: null });
		expect(store.progress).toBe(0);
		expect(host.calls).toEqual([]);
	});
});
