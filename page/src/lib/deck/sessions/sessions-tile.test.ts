import { describe, expect, it } from 'vitest';
import type { Device } from '$lib/bridge/protocol';
import { aspectRatio, platformBadge, platformTone, screenFacts } from './sessions-tile';

describe('aspectRatio', () => {
	it.each([
		{ case: 'portrait phone', viewport: { width: 1080, height: 2400 }, ratio: 0.45 },
		{ case: 'landscape browser', viewport: { width: 1280, height: 800 }, ratio: 1.6 },
		{ case: 'height 0 counts as 1', viewport: { width: 800, height: 0 }, ratio: 800 },
		{ case: 'height below 1 counts as 1', viewport: { width: 3, height: 0.5 }, ratio: 3 },
		{ case: 'no size yet gives a square', viewport: { width: 0, height: 0 }, ratio: 1 },
		{ case: 'a negative width gives a square', viewport: { width: -5, height: 10 }, ratio: 1 },
		{ case: 'missing members give a square', viewport: {} as Device['viewport'], ratio: 1 },
		{ case: 'no viewport gives a square', viewport: undefined, ratio: 1 }
	])('$case', ({ viewport, ratio }) => {
		expect(aspectRatio(viewport)).toBeCloseTo(ratio, 10);
	});
});

describe('platform', () => {
	it.each([
		{ platform: 'android', tone: 'android', badge: 'ANDROID' },
		{ platform: 'ios', tone: 'ios', badge: 'IOS' },
		{ platform: 'web', tone: 'other', badge: 'WEB' },
		{ platform: 'flutter-desktop', tone: 'other', badge: 'FLUTTER-DESKTOP' },
		{ platform: 'Android', tone: 'other', badge: 'ANDROID' }
	])('$platform', ({ platform, tone, badge }) => {
		expect(platformTone(platform)).toBe(tone);
		expect(platformBadge(platform)).toBe(badge);
	});
});

describe('screenFacts', () => {
	it('reads width×height and @ratio x, a missing figure shown as empty', () => {
		const device: Device = {
			id: 'p',
			name: 'Pixel',
			platform: 'android',
			viewport: { width: 1080, height: 2400 },
			devicePixelRatio: 2.75
		};
		expect(screenFacts(device)).toEqual({ size: '1080×2400', ratio: '@2.75x' });
		const bare = {
			...device,
			viewport: { width: 390 },
			devicePixelRatio: undefined
		} as unknown as Device;
		expect(screenFacts(bare)).toEqual({ size: '390×', ratio: '@x' });
	});
});
