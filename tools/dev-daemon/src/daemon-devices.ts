// Every device the daemon offers, simulated or a real browser, as the
// daemon and its agent see it: the record the bridge lists, the routine the
// agent follows, the step a chat tool asks for, and the latest frame.

import type { Device, EncodedImage } from './wire.ts';
import type { ChatTool } from './chat.ts';
import type { Driven } from './agent.ts';
import { SCRIPT, screenshot, tap, type Plan } from './actions.ts';
import { createDevices, type SimDevice } from './devices.ts';
import { BrowserDevice } from './browser/browser-device.ts';
import { browserRoutine, nextClickPlan, screenshotPlan } from './browser/browser-routine.ts';
import { launchChromium } from './browser/chromium.ts';
import { startShop, type ShopServer } from './browser/shop-server.ts';

export interface DaemonDevice extends Driven {
	readonly device: Device;
	chatPlan(tool: ChatTool): Plan;
	frame(now: number): EncodedImage | Promise<EncodedImage>;
}

/** The address that stands for the shop page the daemon serves itself. */
export const SHOP = 'shop';

function simulated(d: SimDevice): DaemonDevice {
	return {
		id: d.id,
		device: d.device,
		routine: SCRIPT.map((step): Plan => (ctx) => step(d, ctx)),
		chatPlan: (tool) => (ctx) => (tool === 'screenshot' ? screenshot : tap('Sign in'))(d, ctx),
		frame: (now) => d.screen.frame(now)
	};
}

function browser(d: BrowserDevice): DaemonDevice {
	const click = nextClickPlan(d);
	return {
		id: d.id,
		device: d.device,
		routine: browserRoutine(d),
		// Its routine starts at the beginning: a look at the page comes first.
		startAt: 0,
		chatPlan: (tool) => (tool === 'screenshot' ? screenshotPlan(d) : click),
		frame: (now) => d.frame(now)
	};
}

export interface DeviceSet {
	readonly devices: readonly DaemonDevice[];
	/** The shop page's address, when a browser device shows it. */
	readonly shopUrl: string | null;
	close(): Promise<void>;
}

function browserName(url: string): string {
	if (url === SHOP) return 'Chromium · shop';
	try {
		return `Chromium · ${new URL(url).host}`;
	} catch {
		return 'Chromium';
	}
}

/** `simulated` simulated devices, then a browser device for each of `browserUrls`. */
export async function openDevices(
	simulatedCount: number,
	frameSize: { width: number; height: number } | null,
	browserUrls: readonly string[]
): Promise<DeviceSet> {
	const devices = createDevices(simulatedCount, frameSize).map(simulated);
	if (browserUrls.length === 0) return { devices, shopUrl: null, close: async () => undefined };

	let shop: ShopServer | null = null;
	const chromium = await launchChromium();
	const opened: BrowserDevice[] = [];
	const close = async () => {
		await Promise.all(opened.map((d) => d.close()));
		await chromium.close().catch(() => undefined);
		await shop?.close();
	};
	try {
		if (browserUrls.includes(SHOP)) shop = await startShop();
		for (const [i, url] of browserUrls.entries()) {
			const address = url === SHOP ? shop!.url : url;
			const d = await BrowserDevice.open(chromium, `browser-${i + 1}`, browserName(url), address);
			opened.push(d);
			devices.push(browser(d));
		}
	} catch (error) {
		await close();
		throw error;
	}
	return { devices, shopUrl: shop?.url ?? null, close };
}
