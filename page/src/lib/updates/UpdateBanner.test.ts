import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import { FakeUpdateHost, settle, update } from './fake-host';
import UpdateBanner from './UpdateBanner.svelte';
import { UpdateStore } from './updates.svelte';

function show(insideHost = true) {
	const host = new FakeUpdateHost(insideHost);
	const store = new UpdateStore(host);
	const view = render(UpdateBanner, { props: { updates: store } });
	return { host, store, ...view };
}

/** Runs a check by hand and answers it. */
async function checked(host: FakeUpdateHost, store: UpdateStore, answer: Parameters<FakeUpdateHost['answer']>[0]) {
	const done = store.check();
	host.answer(answer);
	await done;
	await settle();
}

const banner = () => screen.queryByRole('status', { name: 'Update' });
const text = () => banner()?.textContent?.replace(/\s+/g, ' ').trim();
const buttons = () => within(banner()!).queryAllByRole('button').map((b) => b.textContent);
const click = (name: string) => fireEvent.click(within(banner()!).getByRole('button', { name }));

describe('UpdateBanner', () => {
	it('stays hidden while idle and while a check runs', async () => {
		const { host, store } = show();
		expect(banner()).toBeNull();
		const done = store.check();
		await settle();
		expect(banner()).toBeNull();
		host.answer(null);
		await done;
		await settle();
		expect(banner()).not.toBeNull();
	});

	// [case, check answer, message, buttons, failure wash]
	const results: [string, Parameters<FakeUpdateHost['answer']>[0], string, string[], boolean][] = [
		['an offer', update('1.4.2'), 'Update available — v1.4.2', ['Later', 'Install & restart'], false],
		['no update', null, "You're on the latest version.", ['Dismiss'], false],
		['a failed check', new Error('Download request failed with status: 503 Service Unavailable'),
			'Update check failed: Download request failed with status: 503 Service Unavailable', ['Dismiss', 'Retry'], true]
	];

	it.each(results)('shows %s, and its first button hides it', async (_case, answer, message, names, failed) => {
		const { host, store } = show();
		await checked(host, store, answer);
		expect(text()).toBe(`${message} ${names.join(' ')}`);
		expect(buttons()).toEqual(names);
		expect(banner()!.classList.contains('failed')).toBe(failed);

		await click(names[0]);
		expect(banner()).toBeNull();
		expect(store.status).toBe('idle');
	});

	it('shows the offered version in bold', async () => {
		const { host, store } = show();
		await checked(host, store, update('1.4.2'));
		expect(banner()!.querySelector('strong')?.textContent).toBe('v1.4.2');
	});

	it('installs on "Install & restart", follows the download in whole percents and says it restarts', async () => {
		const { host, store } = show();
		await checked(host, store, update('1.4.2', 3));
		await click('Install & restart');
		expect(host.calls).toEqual([['check'], ['downloadAndInstall', 3]]);
		const [download] = host.downloads;
		const bar = () => screen.getByRole('progressbar', { name: 'Download' });

		const seen: [string | undefined, string | null, string][] = [];
		const look = async () => {
			await settle();
			seen.push([text(), bar().getAttribute('aria-valuenow'), (bar().firstElementChild as HTMLElement).style.width]);
		};
		await look();
		download.send({ event: 'Started', data: { contentLength: 1000 } });
		for (const chunkLength of [250, 250, 499]) {
			download.send({ event: 'Progress', data: { chunkLength } });
			await look();
		}
		expect(seen).toEqual([
			['Downloading update… 0%', '0', '0%'],
			['Downloading update… 25%', '25', '25%'],
			['Downloading update… 50%', '50', '50%'],
			['Downloading update… 100%', '100', '100%']
		]);
		expect(buttons()).toEqual([]);

		download.send({ event: 'Finished' });
		download.resolve();
		await settle();
		expect(text()).toBe('Update installed — restarting…');
		expect(buttons()).toEqual([]);
		expect(host.calls.at(-1)).toEqual(['restart']);
	});

	it('reports a failed installation as a failed check, and "Retry" runs a check, not an install', async () => {
		const { host, store } = show();
		await checked(host, store, update('1.4.2', 3));
		await click('Install & restart');
		host.downloads[0].reject(new Error('The signature verification failed'));
		await settle();
		expect(text()).toBe('Update check failed: The signature verification failed Dismiss Retry');

		await click('Retry');
		expect(host.calls).toEqual([['check'], ['downloadAndInstall', 3], ['check']]);
		host.answer(update('1.4.2', 4));
		await settle();
		expect(text()).toBe('Update available — v1.4.2 Later Install & restart');
	});

	it('never shows outside the desktop host', async () => {
		const { host, store } = show(false);
		await store.check();
		await store.install();
		await settle();
		expect(banner()).toBeNull();
		expect(host.calls).toEqual([]);
	});
});
