// The built deck page in Chromium against the development daemon on the
// bridge's fixed port: live tiles, clearance from the keyboard, a streamed
// chat reply, and a page that keeps drawing under a heavy bridge.
//
// Outside the desktop host the page cannot sign in by itself (the callback
// comes back to the host), but it takes over a session that an earlier build
// left in local storage. The test signs in at the development sign-in service
// the way the cockpit does (authorization code with PKCE) and leaves that
// session where the page looks for it.
import { createHash, randomBytes } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Locator, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { WebSocketServer, type WebSocket } from 'ws';
import { noisePng } from './lib/noise-png.mjs';
import { buildSettings } from './lib/cockpit.ts';
import { DevAuth } from './lib/dev-auth.ts';
import { daemonDevices, startDevDaemon, type DevDaemon } from './lib/dev-daemon.ts';
import { killTree, sleep, waitForFreePort } from './lib/processes.ts';
import { serveStatic, type StaticServer } from './lib/static-server.ts';

const repo = resolve(import.meta.dirname, '..', '..');
const screenshotDir = join(repo, 'build', 'e2e-screenshots');
const BRIDGE_PORT = 7878;

let site: StaticServer;
let signInService: DevAuth | undefined;
let context: BrowserContext;
let profile: string;

// What each scenario started, ended in afterEach whatever happened.
let page: Page | undefined;
let daemon: DevDaemon | undefined;
let fakeBridge: FakeBridge | undefined;
let brokenSite: { server: StaticServer; root: string } | undefined;

beforeAll(async () => {
	site = await serveStatic(process.env.VELORAN_PAGE_BUILD ?? join(repo, 'page', 'build'));
	signInService = await startSignInService();
	const session = await signIn(signInService.base);
	profile = mkdtempSync(join(tmpdir(), 'deck-browser-'));
	context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1240, height: 820 },
		args: [
			'--no-sandbox',
			'--disable-gpu',
			'--disable-quic',
			'--no-first-run',
			'--disable-background-networking',
			'--disable-component-update',
			'--disable-sync'
		]
	});
	await context.addInitScript(
		`try { localStorage.setItem(${JSON.stringify(SESSION_RECORD)}, ${JSON.stringify(JSON.stringify(session))}); } catch {}`
	);
});

afterEach(async () => {
	// The page goes first: a page left open after its bridge ends would try
	// to reconnect and report the refused connection.
	await page?.close();
	page = undefined;
	await daemon?.stop();
	daemon = undefined;
	await fakeBridge?.close();
	fakeBridge = undefined;
	await brokenSite?.server.close();
	if (brokenSite) rmSync(brokenSite.root, { recursive: true, force: true });
	brokenSite = undefined;
});

afterAll(async () => {
	await context?.close();
	// Whatever Chromium left running under this profile is ended by its PID.
	if (profile) for (const pid of processesMentioning(profile)) killTree(pid);
	if (profile) rmSync(profile, { recursive: true, force: true });
	signInService?.stop();
	await site?.close();
});

// ---------------------------------------------------------------------------
// Signing in

/** Where earlier builds of the page kept the session. */
const SESSION_RECORD = 'veloran.auth.v2';

/** The development sign-in service on the address the build names; waits while another run holds the port. */
async function startSignInService(): Promise<DevAuth> {
	const deadline = Date.now() + 180_000;
	for (;;) {
		try {
			return await DevAuth.start();
		} catch (error) {
			if (!/already in use/.test(String(error)) || Date.now() > deadline) throw error;
			await sleep(1000); // paces the retries while another run holds the port
		}
	}
}

/** A session from the service's authorization code flow with PKCE, which it approves at once. */
async function signIn(base: string) {
	const verifier = randomBytes(48).toString('base64url');
	const state = randomBytes(16).toString('base64url');
	const authorize = new URL('/oauth/authorize', base);
	authorize.search = new URLSearchParams({
		client_id: buildSettings.clientId,
		response_type: 'code',
		redirect_uri: 'veloran://callback',
		scope: 'openid email profile offline_access',
		state,
		code_challenge: createHash('sha256').update(verifier).digest('base64url'),
		code_challenge_method: 'S256'
	}).toString();
	const approval = await fetch(authorize, { redirect: 'manual' });
	const callback = new URL(approval.headers.get('location') ?? '');
	expect(callback.searchParams.get('state')).toBe(state);
	const response = await fetch(new URL('/oauth/token', base), {
		method: 'POST',
		headers: { 'content-type': 'application/json' },
		body: JSON.stringify({
			grant_type: 'authorization_code',
			code: callback.searchParams.get('code'),
			redirect_uri: 'veloran://callback',
			client_id: buildSettings.clientId,
			code_verifier: verifier
		})
	});
	expect(response.status).toBe(200);
	const tokens = (await response.json()) as { access_token: string; refresh_token: string; expires_in: number };
	return {
		accessToken: tokens.access_token,
		refreshToken: tokens.refresh_token,
		expiresAt: Date.now() + tokens.expires_in * 1000,
		user: null
	};
}

function processesMentioning(text: string): number[] {
	const pids: number[] = [];
	for (const entry of readdirSync('/proc')) {
		if (!/^\d+$/.test(entry)) continue;
		try {
			if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(text)) pids.push(Number(entry));
		} catch {
			// gone meanwhile
		}
	}
	return pids;
}

/** Opens the deck in a new tab; every console error, page error, failed request or HTTP error is collected. */
async function openDeck(base = site.url): Promise<{ page: Page; problems: string[] }> {
	const opened = await context.newPage();
	page = opened;
	const problems: string[] = [];
	opened.on('console', (message) => {
		if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
	});
	opened.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
	opened.on('requestfailed', (request) =>
		problems.push(`request failed: ${request.url().slice(0, 120)} ${request.failure()?.errorText ?? ''}`)
	);
	opened.on('response', (response) => {
		if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
	});
	await opened.goto(`${base}/`);
	await opened
		.getByRole('tablist', { name: 'Devices' })
		.waitFor({ timeout: 15_000 })
		.catch(async (error) => {
			const shown = (await opened.locator('body').innerText()).slice(0, 300);
			throw new Error(`the deck did not open; the page shows:\n${shown}`, { cause: error });
		});
	return { page: opened, problems };
}

async function screenshot(page: Page, name: string): Promise<void> {
	mkdirSync(screenshotDir, { recursive: true });
	await page.screenshot({ path: join(screenshotDir, `browser-${name}.png`) });
}

// ---------------------------------------------------------------------------
// Reading the page as a person would

const deviceTabs = (page: Page) => page.getByRole('tablist', { name: 'Devices' }).getByRole('tab');
const tile = (page: Page, name: string) => page.getByRole('article', { name, exact: true });
const tilePicture = (page: Page, name: string) => tile(page, name).getByRole('img', { name, exact: true });
/**
 * What a tile's picture shows: which frame (its number, or its address for
 * a picture shown as it came), the drawn size, and whether any pixel is set.
 */
const readPicture = (page: Page, name: string, timeout = 10_000) =>
	tilePicture(page, name).evaluate(
		(el) => {
			if (el instanceof HTMLCanvasElement) {
				const pixels = el.width > 0 ? el.getContext('2d')!.getImageData(0, 0, el.width, el.height).data : [];
				let painted = false;
				for (let i = 3; i < pixels.length && !painted; i += 4) painted = pixels[i] > 0;
				return { frame: el.dataset.frame ?? '', width: el.width, height: el.height, painted };
			}
			const img = el as HTMLImageElement;
			const painted = img.complete && img.naturalWidth > 0;
			return { frame: img.getAttribute('src') ?? '', width: img.naturalWidth, height: img.naturalHeight, painted };
		},
		undefined,
		{ timeout }
	);
const clearanceCards = (page: Page) => page.getByRole('article', { name: 'Clearance requested', exact: true });
const telemetryRows = (page: Page) => page.getByRole('region', { name: 'Telemetry' }).getByRole('listitem');
const conversation = (page: Page) => page.getByRole('log', { name: 'Conversation' });
const working = (page: Page) => conversation(page).getByRole('status').filter({ hasText: 'working…' });
const composer = (page: Page) => page.getByPlaceholder('Message the agent…');

/** Polls until the expectation holds; pages on a busy machine take their time. */
const eventually = <T>(probe: () => T | Promise<T>, timeout = 15_000) => expect.poll(probe, { timeout, interval: 50 });

const textOf = async (locator: Locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();

// ---------------------------------------------------------------------------
// Daemon standard error

interface Requested {
	id: string;
	device: string;
	summary: string;
}

/** The approvals the daemon still holds, oldest first, from what it printed. */
function heldApprovals(daemon: DevDaemon): Requested[] {
	const held = new Map<string, Requested>();
	for (const line of daemon.lines()) {
		const requested = /^clearance requested (\S+): ([^:]+): (.*)$/.exec(line);
		if (requested) held.set(requested[1], { id: requested[1], device: requested[2], summary: requested[3] });
		const resolved = /^clearance (\S+) (approved|denied)/.exec(line);
		if (resolved) held.delete(resolved[1]);
	}
	return [...held.values()];
}

const showsApproval = (text: string, approval: Requested) =>
	text.includes(approval.device) && text.includes(approval.summary);

/**
 * The approvals the daemon holds, once the cards show them in the same order
 * (oldest first); only as many as there are cards, and at least two.
 */
async function cardsInDaemonOrder(page: Page, daemon: DevDaemon): Promise<Requested[]> {
	let held: Requested[] = [];
	await eventually(async () => {
		const cards = await clearanceCards(page).allInnerTexts();
		held = heldApprovals(daemon).slice(0, cards.length);
		return cards.length >= 2 && held.length === cards.length && held.every((h, i) => showsApproval(cards[i], h));
	}).toBe(true);
	return held;
}

/**
 * Whether the cards begin with these approvals in this order. New requests
 * join at the end, so a decided card that is gone from the front is gone,
 * even when its device asks again at once.
 */
async function cardsStartWith(page: Page, approvals: Requested[]): Promise<boolean> {
	const cards = await clearanceCards(page).allInnerTexts();
	return approvals.every((approval, i) => i < cards.length && showsApproval(cards[i], approval));
}

// ---------------------------------------------------------------------------

/** Four devices in co-pilot (driving actions wait for clearance), an action every 300 ms. */
const daemonArgs = (chatStepMs = 40) => ['--devices', '4', '--action-interval', '300', '--chat-step', String(chatStepMs), '--seed', '7'];
const SCENARIO_MS = 240_000; // includes waiting for the bridge port to come free

describe('the deck page in Chromium against the development daemon', () => {
	test(
		'lists the daemon devices as tabs and shows each one its live, changing picture',
		async () => {
			daemon = await startDevDaemon(daemonArgs());
			const devices = await daemonDevices(daemon.port);
			expect(devices.length).toBe(4);
			const { page, problems } = await openDeck();
			const started = Date.now();

			await eventually(async () => (await deviceTabs(page).allInnerTexts()).map((t) => t.trim()))
				.toEqual(devices.map((d) => d.name));

			// Each tile draws its device's frames, decoded to the tile's size.
			const first = new Map<string, string>();
			for (const device of devices) {
				await tilePicture(page, device.name).waitFor({ timeout: 10_000 });
				await eventually(async () => (await readPicture(page, device.name)).painted).toBe(true);
				const picture = await readPicture(page, device.name);
				expect(picture.frame, device.name).not.toBe('');
				expect(picture.width).toBeLessThanOrEqual(1280);
				first.set(device.name, picture.frame);
			}
			const firstPictureMs = Date.now() - started;

			// The screens show a running clock: the next captures are new frames.
			for (const device of devices) {
				await eventually(async () => (await readPicture(page, device.name)).frame !== first.get(device.name), 10_000)
					.toBe(true);
				expect((await readPicture(page, device.name)).painted, device.name).toBe(true);
			}
			console.log(`tiles: first pictures after ${firstPictureMs} ms, all changed after ${Date.now() - started} ms`);

			await screenshot(page, 'tiles');
			expect(problems).toEqual([]);
		},
		SCENARIO_MS
	);

	test(
		'decides the oldest clearance with the A and D keys, but not while typing in the composer',
		async () => {
			daemon = await startDevDaemon(daemonArgs());
			const { page, problems } = await openDeck();

			await eventually(() => clearanceCards(page).count(), 20_000).toBeGreaterThanOrEqual(3);
			expect(await textOf(clearanceCards(page).first())).toMatch(/clearance requested/i);

			// Typing an "a" into the composer is text, not a decision.
			let before = daemon.lines().length;
			const firstCardBefore = await textOf(clearanceCards(page).first());
			await composer(page).click();
			await page.keyboard.press('a');
			await sleep(800); // a while in which no decision may reach the daemon
			expect(await composer(page).inputValue()).toBe('a');
			expect(await textOf(clearanceCards(page).first())).toBe(firstCardBefore);
			expect(daemon.lines().slice(before).filter((l) => /^clearance \S+ (approved|denied)/.test(l))).toEqual([]);
			await page.keyboard.press('Backspace');
			await composer(page).blur();

			// A approves the oldest: its card goes and the daemon hears of that very approval.
			let held = await cardsInDaemonOrder(page, daemon);
			before = daemon.lines().length;
			await page.keyboard.press('a');
			await eventually(() => cardsStartWith(page, held.slice(1))).toBe(true);
			const approved = await daemon.waitForLine(/^clearance (\S+) approved$/, { after: before });
			expect(approved[1]).toBe(held[0].id);

			// D denies the one that is now the oldest; the log then holds its failed, gated row.
			held = await cardsInDaemonOrder(page, daemon);
			before = daemon.lines().length;
			await page.keyboard.press('d');
			await eventually(() => cardsStartWith(page, held.slice(1))).toBe(true);
			const denied = await daemon.waitForLine(/^clearance (\S+) denied \((.*)\)$/, { after: before });
			expect(denied[1]).toBe(held[0].id);
			expect(denied[2]).toBe('denied in cockpit');

			// Newest first: an approved action that failed was logged before the denial.
			const deniedRow = telemetryRows(page)
				.filter({ hasText: held[0].summary })
				.filter({ hasText: 'GATED' })
				.filter({ hasText: /error/i })
				.first();
			await deniedRow.waitFor({ timeout: 10_000 });
			await deniedRow.getByRole('button').click();
			expect(await deniedRow.innerText()).toContain('⚠ denied: Clearance denied: denied in cockpit');

			await screenshot(page, 'clearance');
			expect(problems).toEqual([]);
		},
		SCENARIO_MS
	);

	test(
		'streams the agent reply to a chat message, and ends a failed turn with a warning line',
		async () => {
			// Pieces a little slower than elsewhere, so that the reply is seen growing.
			daemon = await startDevDaemon(daemonArgs(100));
			const { page, problems } = await openDeck();

			const box = composer(page);
			await eventually(() => box.isEnabled()).toBe(true);
			const message = 'Open the login screen and check the button';
			await box.click();
			await page.keyboard.type(message);
			const sentAt = Date.now();
			await page.keyboard.press('Enter');

			const messages = conversation(page).getByRole('article');
			const mine = messages.filter({ hasText: /^\s*you/i });
			await eventually(() => mine.count()).toBe(1);
			expect(await textOf(mine)).toMatch(new RegExp(`^you ${message}$`, 'i'));
			expect(await box.inputValue()).toBe('');

			// Watch the reply grow piece by piece until the working line goes.
			const reply = messages.filter({ hasText: /^\s*agent/i }).last();
			await reply.waitFor({ timeout: 10_000 });
			const seen: string[] = [];
			let sawWorking = false;
			while (Date.now() - sentAt < 30_000) {
				const busy = (await working(page).count()) > 0;
				sawWorking ||= busy;
				const text = await reply.locator('p').first().innerText({ timeout: 100 }).catch(() => '');
				if (text !== '' && text !== seen.at(-1)) seen.push(text);
				if (!busy) break;
			}
			const streamedMs = Date.now() - sentAt;
			expect(sawWorking).toBe(true);
			expect(await working(page).count()).toBe(0);
			const final = await reply.locator('p').first().innerText();
			expect(final).toContain(message);
			expect(final.trim().endsWith('Anything else?')).toBe(true);
			// Several growing stages, each the start of the next.
			expect(seen.length, seen.join(' | ')).toBeGreaterThanOrEqual(3);
			for (let i = 1; i < seen.length; i++) expect(seen[i].startsWith(seen[i - 1])).toBe(true);
			expect(await reply.getByRole('list', { name: 'Tools used' }).innerText()).toMatch(/screenshot[\s\S]*tap · Sign in/);
			console.log(`chat: reply streamed in ${seen.length} observed stages over ${streamedMs} ms`);

			// A turn that fails ends with a warning line.
			await box.click();
			await page.keyboard.type('Try the checkout flow /error');
			await page.keyboard.press('Enter');
			await eventually(() => mine.count()).toBe(2);
			await eventually(() => messages.filter({ hasText: /^\s*agent/i }).count()).toBe(2);
			await eventually(() => working(page).count(), 15_000).toBe(0);
			const failed = await messages.filter({ hasText: /^\s*agent/i }).last().locator('p').first().innerText();
			const lines = failed.split('\n').filter((line) => line.trim() !== '');
			expect(lines.length).toBeGreaterThanOrEqual(2);
			expect(lines.at(-1)!.startsWith('⚠ '), failed).toBe(true);
			expect(lines.at(-1)).toContain('stopped answering');
			expect(await box.isEnabled()).toBe(true);

			await screenshot(page, 'chat');
			expect(problems).toEqual([]);
		},
		SCENARIO_MS
	);

	test(
		'keeps every tile and the log moving while the daemon drives 16 large screens with an action every 50 ms',
		async () => {
			daemon = await startDevDaemon([
				'--devices', '16', '--frame-size', '1280x720', '--action-interval', '50',
				'--mode', 'auto-pilot', '--seed', '7'
			]);
			const devices = await daemonDevices(daemon.port);
			const { page, problems } = await openDeck();
			await eventually(() => deviceTabs(page).count()).toBe(16);
			await page.getByRole('group', { name: 'Layout' }).getByRole('button', { name: 'Grid' }).click();

			// Under the load every tile shows a picture, then a newer one, and
			// the log moves on and keeps no more than its 300 newest rows.
			const shown = (name: string) => readPicture(page, name, 1000).catch(() => null);
			const first = new Map<string, string>();
			for (const device of devices) {
				await eventually(async () => (await shown(device.name))?.painted ?? false, 60_000).toBe(true);
				first.set(device.name, (await readPicture(page, device.name)).frame);
			}
			const firstRow = await telemetryRows(page).first().innerText();
			for (const device of devices) {
				await eventually(async () => (await shown(device.name))?.frame ?? first.get(device.name), 60_000)
					.not.toBe(first.get(device.name));
				expect((await readPicture(page, device.name)).painted, device.name).toBe(true);
			}
			await eventually(() => telemetryRows(page).first().innerText()).not.toBe(firstRow);
			await eventually(() => telemetryRows(page).count(), 60_000).toBeGreaterThan(50);
			expect(await telemetryRows(page).count()).toBeLessThanOrEqual(300);

			await screenshot(page, 'load');
			expect(problems).toEqual([]);
		},
		SCENARIO_MS
	);

	test(
		'when the deck worker fails after a few pictures, every tile shows the frames that now come as they are',
		async () => {
			brokenSite = await serveBrokenWorker(3);
			daemon = await startDevDaemon(daemonArgs());
			const devices = await daemonDevices(daemon.port);
			const { page } = await openDeck(brokenSite.server.url);

			// Whatever the worker drew before it broke goes; the page's thread
			// now takes every frame with its bytes and shows it as it came.
			for (const device of devices) {
				await eventually(async () => {
					const shown = await readPicture(page, device.name, 1000).catch(() => null);
					return shown !== null && shown.frame.startsWith('data:image/') && shown.painted;
				}, 30_000).toBe(true);
			}
			const canvases = page.getByRole('region', { name: 'Sessions' }).locator('canvas');
			expect(await canvases.count()).toBe(0);
			// And they move on: the next captures replace them.
			const before = (await readPicture(page, devices[0].name)).frame;
			await eventually(async () => (await readPicture(page, devices[0].name)).frame, 10_000).not.toBe(before);
			await screenshot(page, 'worker-failed');
		},
		SCENARIO_MS
	);

	test(
		'refuses a frame that declares 20000 × 20000 pixels unread, and lets the picture of a device that left go',
		async () => {
			fakeBridge = await startFakeBridge(BRIDGE_PORT);
			const { page } = await openDeck();
			const peer = await fakeBridge.connected();
			await eventually(() => deviceTabs(page).allInnerTexts()).toEqual(['Big screen']);
			const warnings: string[] = [];
			const listen = (message: { type(): string; text(): string }) => {
				if (message.type() === 'warning') warnings.push(message.text());
			};
			page.on('console', listen);
			page.on('worker', (worker) => worker.on('console', listen));

			const small = { id: 'small-screen', name: 'Small screen', platform: 'android', viewport: { width: 64, height: 48 }, devicePixelRatio: 1 };
			const big = { id: 'big-screen', name: 'Big screen', platform: 'web', viewport: { width: 2000, height: 2500 }, devicePixelRatio: 1 };
			const list = (...devices: (typeof small)[]) => peer.send(JSON.stringify({ type: 'devices', devices }));
			const frame = (device: string, base64: string) =>
				peer.send(JSON.stringify({ type: 'frame', frame: { device, image: { format: 'png', base64 } } }));
			list(big, small);
			frame('small-screen', noisePngText(64, 48));
			frame('big-screen', hugePngHeader);
			await eventually(async () => (await readPicture(page, 'Small screen', 1000).catch(() => null))?.painted).toBe(true);
			await eventually(() => tile(page, 'Big screen').getByText('unreadable frame').count()).toBe(1);
			expect(await tilePicture(page, 'Big screen').count()).toBe(0);
			// Said once for the device however often it sends such frames.
			frame('big-screen', hugePngHeader);
			await eventually(() => warnings.filter((w) => w.includes('big-screen')).length).toBe(1);
			expect(warnings[0]).toContain('20000×20000');

			// The small screen leaves and comes back: its picture went with it,
			// and it waits for a new frame.
			list(big);
			await eventually(() => tile(page, 'Small screen').count()).toBe(0);
			list(big, small);
			await eventually(() => tile(page, 'Small screen').getByText('acquiring signal').count()).toBe(1);
			expect(await tilePicture(page, 'Small screen').count()).toBe(0);
			frame('small-screen', noisePngText(64, 48));
			await eventually(async () => (await readPicture(page, 'Small screen', 1000).catch(() => null))?.painted).toBe(true);
			await screenshot(page, 'unreadable-frame');
		},
		SCENARIO_MS
	);

	test(
		'takes in a 20 MB frame scaled to its tile, then a flood of a thousand log entries, keeping the newest 300',
		async () => {
			const picture = noisePngText(2000, 2500);
			expect(picture.length).toBeGreaterThanOrEqual(20_000_000);
			fakeBridge = await startFakeBridge(BRIDGE_PORT);
			const { page, problems } = await openDeck();
			const peer = await fakeBridge.connected();
			await eventually(() => deviceTabs(page).allInnerTexts()).toEqual(['Big screen']);

			// One 20 MB message: parsed and decoded away from the page's thread,
			// which gets a picture of the tile's size. (How long the page's
			// thread stalls meanwhile, and under the flood below, is what
			// bench/frame-sweep measures.)
			peer.send(JSON.stringify({ type: 'frame', frame: { device: 'big-screen', image: { format: 'png', base64: picture } } }));
			await eventually(async () => (await readPicture(page, 'Big screen', 1000).catch(() => null))?.painted, 60_000).toBe(true);
			const shown = await readPicture(page, 'Big screen');
			// Scaled down to the tile, keeping the picture's 4:5 shape.
			expect(shown.width).toBeLessThan(2000);
			expect(Math.abs(shown.width / shown.height - 0.8)).toBeLessThan(0.02);

			// A thousand entries within a second, each one driving the big tile.
			for (let batch = 0; batch < 20; batch++) {
				for (let i = batch * 50 + 1; i <= batch * 50 + 50; i++) {
					peer.send(
						JSON.stringify({
							type: 'actionLogged',
							entry: {
								id: `flood-${i}`,
								at: Date.now(),
								action: { type: 'tap', device: 'big-screen', x: i, y: i },
								result: { ok: true, kind: 'ack' },
								gated: false,
								summary: `flood entry ${i}`,
								durationMs: 3
							}
						})
					);
				}
				await sleep(45); // paces the flood: 50 entries every 45 ms
			}
			await eventually(async () => (await telemetryRows(page).first().innerText()).includes('flood entry 1000'), 60_000)
				.toBe(true);

			// The newest entries only, and the picture stays as it was.
			const rows = await telemetryRows(page).count();
			expect(rows).toBeGreaterThan(0);
			expect(rows).toBeLessThanOrEqual(300);
			expect(await page.getByTitle('flood entry 1000', { exact: true }).count()).toBe(1);
			expect(await page.getByTitle('flood entry 1', { exact: true }).count()).toBe(0);
			expect(await readPicture(page, 'Big screen')).toEqual(shown);

			await screenshot(page, 'flood');
			expect(problems).toEqual([]);
		},
		SCENARIO_MS
	);
});

// ---------------------------------------------------------------------------
// A bridge of our own on the fixed port, for messages the development daemon
// would never send: it greets like the daemon, lists one device and leaves
// the rest to the test.

interface FakeBridge {
	/** The page's socket, once it connected and asked for the devices. */
	connected(): Promise<WebSocket>;
	close(): Promise<void>;
}

async function startFakeBridge(port: number): Promise<FakeBridge> {
	await waitForFreePort(port, 'the test bridge');
	const server = await new Promise<WebSocketServer>((done, fail) => {
		const s = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false });
		s.once('listening', () => done(s));
		s.once('error', fail);
	});
	const sockets = new Set<WebSocket>();
	const ready = new Promise<WebSocket>((done) => {
		server.on('connection', (socket) => {
			sockets.add(socket);
			socket.on('close', () => sockets.delete(socket));
			socket.send(JSON.stringify({ type: 'hello', sessionId: 'flood-session', mode: 'auto-pilot' }));
			socket.on('message', (data) => {
				const message = JSON.parse(String(data)) as { type: string };
				if (message.type !== 'requestDevices') return;
				socket.send(
					JSON.stringify({
						type: 'devices',
						devices: [
							{
								id: 'big-screen',
								name: 'Big screen',
								platform: 'web',
								viewport: { width: 2000, height: 2500 },
								devicePixelRatio: 1
							}
						]
					})
				);
				done(socket);
			});
		});
	});
	return {
		connected: () => ready,
		close: () =>
			new Promise<void>((done) => {
				for (const socket of sockets) socket.terminate();
				server.close(() => done());
			})
	};
}

/** The start of a PNG that declares 20000 × 20000 pixels, as Base64 text. */
const hugePngHeader = Buffer.from([
	0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52,
	0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 2, 0, 0, 0, 0, 0, 0, 0
]).toString('base64');

/**
 * The built page from a copy whose deck worker throws once it has sent
 * `pictures` pictures, the way a worker that breaks mid-run ends.
 */
async function serveBrokenWorker(pictures: number): Promise<{ server: StaticServer; root: string }> {
	const root = mkdtempSync(join(tmpdir(), 'deck-broken-worker-'));
	cpSync(process.env.VELORAN_PAGE_BUILD ?? join(repo, 'page', 'build'), root, { recursive: true });
	const workers = join(root, '_app', 'immutable', 'workers');
	const [script] = readdirSync(workers).filter((name) => name.startsWith('frames.worker'));
	const breaker = `{
	const post = self.postMessage.bind(self);
	let sent = 0;
	self.postMessage = (message, transfer) => {
		post(message, transfer);
		if (message && message.op === 'picture' && ++sent === ${pictures}) {
			setTimeout(() => { throw new Error('the deck worker broke'); });
		}
	};
}
`;
	writeFileSync(join(workers, script), breaker + readFileSync(join(workers, script), 'utf8'));
	return { server: await serveStatic(root), root };
}

/** A noise PNG as Base64 text, about 4/3 of w×h×3 bytes. */
const noisePngText = (width: number, height: number) => noisePng(width, height).toString('base64');
