// What a device tile derives from its device: the screen's aspect ratio, the
// platform's badge and colour, the screen facts of its footer, and how long a
// driven device stays lit. Its picture's address comes from image-url.ts.

import type { Device } from '$lib/bridge/protocol';

/** A tile stays hot this long after the latest driven action on its device. */
export const FLASH_MS = 1100;

export type PlatformTone = 'android' | 'ios' | 'other';

/** "android" and "ios" have colours of their own; any other word gets the default. */
export function platformTone(platform: string): PlatformTone {
	return platform === 'android' || platform === 'ios' ? platform : 'other';
}

export function platformBadge(platform: string | undefined): string {
	return (platform ?? '').toUpperCase();
}

function finiteOrZero(value: unknown): number {
	return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/**
 * Width over height, with the height taken as at least 1 so that a device
 * that reports no height yet still gets a ratio. A ratio that is not positive
 * (no width, or a negative one) gives a square screen instead of none.
 */
export function aspectRatio(viewport: Device['viewport'] | undefined): number {
	const ratio = finiteOrZero(viewport?.width) / Math.max(finiteOrZero(viewport?.height), 1);
	return ratio > 0 ? ratio : 1;
}

/** Text of a number member; a missing one shows as empty. */
function figure(value: unknown): string {
	return typeof value === 'number' ? String(value) : '';
}

/** The footer's screen facts: "1080×2400" and "@2.75x". */
export function screenFacts(device: Device): { size: string; ratio: string } {
	return {
		size: `${figure(device.viewport?.width)}×${figure(device.viewport?.height)}`,
		ratio: `@${figure(device.devicePixelRatio)}x`
	};
}
