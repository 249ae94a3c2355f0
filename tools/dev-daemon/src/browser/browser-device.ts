// A device that is a real headless browser page: its frames are screenshots
// of the page at the device's viewport, and what the agent does there
// (click, type, scroll, navigate) happens on the page.

import type { Browser, BrowserContext, CDPSession, Page } from 'playwright-core';
import type { Device, EncodedImage } from '../wire.ts';
import { errorLine, log } from '../../../shared/log.ts';
import { READ_ELEMENTS, centre, type PageElement } from './page-elements.ts';

export const BROWSER_VIEWPORT = { width: 1280, height: 720 };
/** A page that does not load within this long still becomes a device, showing what it has. */
const LOAD_TIMEOUT_MS = 15_000;
/** Asked again within this long, a frame is the same picture. */
const FRAME_REUSE_MS = 100;

export class BrowserDevice {
	/** The elements as last read; the agent plans its next action from these. */
	elements: readonly PageElement[] = [];
	private frameInFlight: Promise<EncodedImage> | null = null;
	private lastFrame: { at: number; image: EncodedImage } | null = null;

	private constructor(
		readonly device: Device,
		/** Where the device started, and where "navigate" takes it back to. */
		readonly startUrl: string,
		private readonly context: BrowserContext,
		private readonly page: Page,
		private readonly cdp: CDPSession
	) {}

	static async open(browser: Browser, id: string, name: string, url: string): Promise<BrowserDevice> {
		const context = await browser.newContext({ viewport: BROWSER_VIEWPORT, deviceScaleFactor: 1 });
		const page = await context.newPage();
		const cdp = await context.newCDPSession(page);
		const device: Device = { id, name, platform: 'web', viewport: { ...BROWSER_VIEWPORT }, devicePixelRatio: 1 };
		const d = new BrowserDevice(device, url, context, page, cdp);
		await d.goto(url).catch((error: unknown) => {
			log(`${id}: ${url} did not load (${errorLine(error)}); it shows what the browser has`);
		});
		return d;
	}

	get id(): string {
		return this.device.id;
	}

	get url(): string {
		return this.page.url();
	}

	/** The page as a JPEG at the viewport's size; captures that overlap share one. */
	frame(now: number): Promise<EncodedImage> {
		const last = this.lastFrame;
		if (last && now - last.at >= 0 && now - last.at < FRAME_REUSE_MS) return Promise.resolve(last.image);
		if (this.frameInFlight) return this.frameInFlight;
		const capture = this.capture(1, 80).then((image) => {
			this.lastFrame = { at: Date.now(), image };
			return image;
		});
		this.frameInFlight = capture;
		const clear = () => {
			if (this.frameInFlight === capture) this.frameInFlight = null;
		};
		capture.then(clear, clear);
		return capture;
	}

	/** A screenshot of the viewport at `scale`, for an action's result. */
	screenshot(scale = 1): Promise<EncodedImage> {
		return this.capture(scale, 75);
	}

	async readElements(): Promise<readonly PageElement[]> {
		this.elements = (await this.page.evaluate(READ_ELEMENTS)) as PageElement[];
		return this.elements;
	}

	/** Clicks the element labelled `label` where it is now; false when the page no longer shows it. */
	async click(label: string): Promise<boolean> {
		const target = (await this.readElements()).find((e) => e.label === label);
		if (!target) return false;
		const at = centre(target);
		await this.page.mouse.click(at.x, at.y);
		await this.settled();
		return true;
	}

	/** Replaces the text of the field labelled `label`; false when the page no longer shows it. */
	async type(label: string, text: string): Promise<boolean> {
		const field = (await this.readElements()).find((e) => e.label === label && e.editable);
		if (!field) return false;
		const at = centre(field);
		await this.page.mouse.click(at.x, at.y, { clickCount: 3 });
		await this.page.keyboard.press('Backspace');
		await this.page.keyboard.type(text, { delay: 20 });
		// The field gives the focus back, so its caret does not blink in later frames.
		await this.page.evaluate('document.activeElement && document.activeElement.blur()');
		await this.settled();
		return true;
	}

	async scroll(deltaY: number): Promise<void> {
		await this.page.mouse.move(BROWSER_VIEWPORT.width / 2, BROWSER_VIEWPORT.height / 2);
		await this.page.mouse.wheel(0, deltaY);
		await this.settled();
	}

	async goto(url: string): Promise<void> {
		try {
			await this.page.goto(url, { waitUntil: 'load', timeout: LOAD_TIMEOUT_MS });
		} finally {
			await this.settled().catch(() => undefined);
		}
	}

	/** The page's text content, a line per element, for the DOM tree of "getUiTree". */
	async tree(): Promise<{ text: string; nodeCount: number }> {
		const elements = await this.readElements();
		const v = BROWSER_VIEWPORT;
		const lines = [`html > body [0,0 ${v.width}x${v.height}] ${this.url}`];
		for (const e of elements) lines.push(`  ${e.role} "${e.label}" [${e.x},${e.y} ${e.w}x${e.h}]`);
		return { text: lines.join('\n'), nodeCount: lines.length };
	}

	async close(): Promise<void> {
		await this.context.close().catch(() => undefined);
	}

	/** After an action: the page has painted what it changed, and the next frame is new. */
	private async settled(): Promise<void> {
		this.lastFrame = null;
		await this.page.evaluate('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))');
		await this.readElements();
	}

	private async capture(scale: number, quality: number): Promise<EncodedImage> {
		const v = BROWSER_VIEWPORT;
		// The clip is in page coordinates: the viewport is where the page is scrolled to.
		const [x, y] = (await this.page.evaluate('[window.scrollX, window.scrollY]')) as [number, number];
		const shot = (await this.cdp.send('Page.captureScreenshot', {
			format: 'jpeg',
			quality,
			clip: { x, y, width: v.width, height: v.height, scale }
		})) as { data: string };
		return { format: 'jpeg', base64: shot.data };
	}
}
