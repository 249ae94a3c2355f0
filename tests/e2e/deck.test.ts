// The deck in the real window, against the development daemon that the host
// launches beside itself.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { registerUrlHandler } from './lib/desktop.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { waitFor } from './lib/processes.ts';
import { storeSession, waitForText } from './lib/sign-in.ts';

interface DeckView {
	pictures: number; // device tiles showing a frame
	cards: number; // clearance cards, one Approve button each
}

const readDeck = (cockpit: Cockpit) =>
	cockpit.session.execute<DeckView>(
		`const sessions = document.querySelector('[aria-label="Sessions"]');
		 return {
		   pictures: [...sessions.querySelectorAll('img')].filter((img) => img.src.startsWith('data:image/')).length,
		   cards: [...document.querySelectorAll('button')].filter((b) => b.textContent.trim().startsWith('Approve')).length,
		 };`
	);

describe('the deck in the window', () => {
	let cockpit: Cockpit;
	let auth: DevAuth;
	beforeAll(async () => {
		auth = await DevAuth.start();
		await storeSession(registerUrlHandler({ followRedirects: true }));
		// The session restores at start, so the deck opens at once.
		cockpit = await Cockpit.launch(prepareInstall({ daemon: 'dev' }));
		await waitForText(cockpit, 'Driven');
	}, 120_000);
	afterAll(async () => {
		await cockpit?.dispose();
		auth?.stop();
	});

	test('connects to the daemon the host launched and shows its devices with live frames', async () => {
		await waitFor('the daemon to listen', () => (cockpit.stderr().includes('[daemon] bridge listening') ? true : undefined));
		const deck = await waitFor(
			'tiles with pictures',
			async () => {
				const view = await readDeck(cockpit);
				return view.pictures >= 2 ? view : undefined;
			},
			20_000
		);
		expect(deck.pictures).toBeGreaterThanOrEqual(2);
		const text = await cockpit.session.execute<string>('return document.body.innerText;');
		expect(text).toContain('Pixel 8');
		expect(text).toContain('LIVE');
		await cockpit.saveScreenshot('deck-live');
	});

	test('an approval is cleared with the A key and the daemon receives the decision', async () => {
		const requested = await waitFor(
			'a clearance request',
			() => /\[daemon\] clearance requested (\S+):/.exec(cockpit.stderr())?.[1],
			20_000
		);
		await waitFor('its card', async () => ((await readDeck(cockpit)).cards > 0 ? true : undefined));
		const before = (await readDeck(cockpit)).cards;
		await cockpit.session.pressKeys('a');
		await waitFor('the approval to reach the daemon', () =>
			cockpit.stderr().includes(`[daemon] clearance ${requested} approved`) ? true : undefined
		);
		// The oldest card went at once; newer requests may have arrived since.
		expect((await readDeck(cockpit)).cards).toBeLessThanOrEqual(before);
		await cockpit.saveScreenshot('deck-after-approval');
	});
});
