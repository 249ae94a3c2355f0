// The simulated devices: phones, a tablet, browser sessions and Flutter apps,
// each with its own screen.

import type { Device } from './wire.ts';
import type { AppKind } from './frames/layouts.ts';
import { Screen, type Point } from './frames/screen.ts';
import type { Rect } from './frames/raster.ts';

interface Template {
	id: string;
	name: string;
	platform: string;
	flutter?: boolean;
	width: number;
	height: number;
	devicePixelRatio: number;
	app: AppKind;
}

/** The first four are the default set: one of each kind. */
const TEMPLATES: readonly Template[] = [
	{ id: 'emulator-5554', name: 'Pixel 8', platform: 'android', width: 412, height: 915, devicePixelRatio: 2.625, app: 'android' },
	{ id: 'sim-iphone-15', name: 'iPhone 15', platform: 'ios', width: 393, height: 852, devicePixelRatio: 3, app: 'ios' },
	{ id: 'web-chromium', name: 'Chromium · staging', platform: 'web', width: 1280, height: 720, devicePixelRatio: 1, app: 'web' },
	{ id: 'flutter-galaxy-s23', name: 'Galaxy S23 · Tidewater', platform: 'android', flutter: true, width: 360, height: 780, devicePixelRatio: 3, app: 'flutter' },
	{ id: 'sim-ipad-air', name: 'iPad Air', platform: 'ios', width: 820, height: 1180, devicePixelRatio: 2, app: 'ios' },
	{ id: 'web-firefox', name: 'Firefox · preview', platform: 'web', width: 1440, height: 900, devicePixelRatio: 1, app: 'web' },
	{ id: 'flutter-iphone-15-pro', name: 'iPhone 15 Pro · Tidewater', platform: 'ios', flutter: true, width: 393, height: 852, devicePixelRatio: 3, app: 'flutter' },
	{ id: 'emulator-5556', name: 'Pixel Tablet', platform: 'android', width: 800, height: 1280, devicePixelRatio: 2, app: 'android' }
];

export const WEB_ORIGIN = 'https://staging.tidewater.app';

export class SimDevice {
	readonly device: Device;
	readonly screen: Screen;
	/** Frame pixels per viewport pixel, across and down. */
	private readonly sx: number;
	private readonly sy: number;

	constructor(device: Device, app: AppKind, frameWidth: number, frameHeight: number) {
		this.device = device;
		this.screen = new Screen(app, frameWidth, frameHeight, app === 'web' ? `${WEB_ORIGIN}/login` : '/login');
		this.sx = frameWidth / device.viewport.width;
		this.sy = frameHeight / device.viewport.height;
	}

	get id(): string {
		return this.device.id;
	}

	get app(): AppKind {
		return this.screen.kind;
	}

	/** A labelled element's rectangle in viewport pixels. */
	element(label: string): Rect | undefined {
		const r = this.screen.element(label);
		return r && { x: Math.round(r.x / this.sx), y: Math.round(r.y / this.sy), w: Math.round(r.w / this.sx), h: Math.round(r.h / this.sy) };
	}

	elementLabels(): string[] {
		return [...this.screen.layout.elements.keys()];
	}

	/** The scrolling area in viewport pixels. */
	listArea(): Rect {
		const r = this.screen.layout.list;
		return { x: Math.round(r.x / this.sx), y: Math.round(r.y / this.sy), w: Math.round(r.w / this.sx), h: Math.round(r.h / this.sy) };
	}

	/** A viewport point in frame pixels. */
	toFrame(p: Point): Point {
		return { x: Math.round(p.x * this.sx), y: Math.round(p.y * this.sy) };
	}
}

export function createDevices(count: number, frameSize: { width: number; height: number } | null): SimDevice[] {
	const devices: SimDevice[] = [];
	for (let i = 0; i < count; i++) {
		const t = TEMPLATES[i % TEMPLATES.length]!;
		const round = Math.floor(i / TEMPLATES.length);
		const device: Device = {
			id: round === 0 ? t.id : `${t.id}-${round + 1}`,
			name: round === 0 ? t.name : `${t.name} #${round + 1}`,
			platform: t.platform,
			...(t.flutter ? { flutter: true } : {}),
			viewport: { width: t.width, height: t.height },
			devicePixelRatio: t.devicePixelRatio
		};
		const width = frameSize?.width ?? t.width;
		const height = frameSize?.height ?? t.height;
		devices.push(new SimDevice(device, t.app, width, height));
	}
	return devices;
}
