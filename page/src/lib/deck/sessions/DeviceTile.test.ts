import { render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import DeviceTile from './DeviceTile.svelte';
import { frameArrived, startedWatching } from '$lib/bridge/frame-times';
import type { Device, Frame } from '$lib/bridge/protocol';
import { HealthClock } from './health-clock.svelte';

const pixel: Device = {
	id: 'emulator-5554',
	name: 'Pixel 8 Pro — checkout flow',
	platform: 'android',
	flutter: true,
	viewport: { width: 1080, height: 2400 },
	devicePixelRatio: 2.75
};
const frame: Frame = { device: pixel.id, image: { format: 'png', base64: 'iVBORw0KGgo=' } };
/** A clock that never ticks, for tests that count the tile's own timers. */
const stillClock = { now: 0, watch: () => () => {} };

describe('DeviceTile', () => {
	it('shows header, screen facts and id, waiting for a frame until one arrives', async () => {
		const { rerender } = render(DeviceTile, { props: { device: pixel } });
		const tile = screen.getByRole('article', { name: pixel.name });
		const t = within(tile);

		expect(t.getByText('ANDROID')).toBeTruthy();
		expect(t.getByText(pixel.name).getAttribute('title')).toBe(pixel.name);
		expect(t.getByText('FLUTTER')).toBeTruthy();
		expect(t.getByText('LIVE')).toBeTruthy();
		expect(t.getByText('1080×2400 @2.75x')).toBeTruthy();
		expect(t.getByText('emulator-5554')).toBeTruthy();
		expect(t.getByText('acquiring signal')).toBeTruthy();
		expect(t.queryByRole('img')).toBeNull();

		await rerender({ device: pixel, frame });
		const picture = t.getByRole('img', { name: pixel.name });
		expect(picture.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
		expect(t.queryByText('acquiring signal')).toBeNull();
	});

	// Frames come from the daemon unchecked; one that is not a well-formed
	// picture must not reshape the address the tile loads.
	it.each([
		['a format that reshapes the URL', { format: 'svg+xml;charset=utf-8,<svg onload=alert(1)>', base64: 'AAAA' }],
		['a format with a slash', { format: 'png/../../x', base64: 'AAAA' }],
		['data outside Base64', { format: 'png', base64: 'AA"><script>' }],
		['a format that is not text', { format: 7, base64: 'AAAA' }]
	])('shows no picture for a frame with %s', (_, image) => {
		const odd = { device: pixel.id, image } as unknown as Frame;
		render(DeviceTile, { props: { device: pixel, frame: odd } });
		const t = within(screen.getByRole('article', { name: pixel.name }));
		expect(t.queryByRole('img')).toBeNull();
		expect(t.getByText('acquiring signal')).toBeTruthy();
	});

	it('has no Flutter badge for a plain session and survives a viewport height of 0', () => {
		const web: Device = {
			...pixel,
			platform: 'web',
			flutter: false,
			viewport: { width: 1280, height: 0 }
		};
		const { container } = render(DeviceTile, { props: { device: web } });
		expect(screen.getByText('WEB')).toBeTruthy();
		expect(screen.queryByText('FLUTTER')).toBeNull();
		expect(screen.getByText('1280×0 @2.75x')).toBeTruthy();
		const screenArea = container.querySelector<HTMLElement>('.screen');
		expect(screenArea?.style.aspectRatio).toMatch(/^1280( \/ 1)?$/);
	});

	it('gives a non-filling screen its aspect ratio and a filling one none', async () => {
		const { container, rerender } = render(DeviceTile, { props: { device: pixel } });
		const area = () => container.querySelector<HTMLElement>('.screen');
		expect(area()?.style.aspectRatio).toMatch(/^0\.45( \/ 1)?$/);
		await rerender({ device: pixel, fill: true });
		expect(area()?.style.aspectRatio).toBe('');
	});
});

describe('DeviceTile pictures', () => {
	const bitmap = { width: 120, height: 68, close() {} } as unknown as ImageBitmap;
	const sent = { ...frame, image: { format: 'png', base64: '' } };

	it.each([
		['a decoded bitmap draws on a canvas', { frame: sent, picture: { seq: 7, bitmap } }, 'CANVAS', '7'],
		['a picture the worker could not decode shows from its address', { frame: sent, picture: { seq: 8, url: 'blob:x' } }, 'IMG', '8'],
		['a frame that kept its bytes shows as it came', { frame }, 'IMG', null]
	])('%s', (_, props, tag, seq) => {
		render(DeviceTile, { props: { device: pixel, ...props } });
		const picture = screen.getByRole('img', { name: pixel.name });
		expect(picture.tagName).toBe(tag);
		expect(picture.getAttribute('data-frame')).toBe(seq);
		expect(screen.queryByText('acquiring signal')).toBeNull();
	});

	// The start of a PNG that declares 20000 × 20000 pixels.
	const huge = Buffer.from([
		0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52,
		0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 6, 0, 0, 0
	]).toString('base64');

	it.each([
		['the worker refused unread', { frame: sent, picture: { seq: 9, unreadable: true as const } }],
		['a frame that kept its bytes declares', { frame: { ...frame, image: { format: 'png', base64: huge } } }]
	])('shows "unreadable frame" for a frame that %s more pixels than the bound', (_, props) => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		render(DeviceTile, { props: { device: pixel, ...props } });
		const t = within(screen.getByRole('article', { name: pixel.name }));
		expect(t.getByText('unreadable frame')).toBeTruthy();
		expect(t.queryByRole('img')).toBeNull();
		expect(t.queryByText('acquiring signal')).toBeNull();
		warn.mockRestore();
	});

	it('waits for the picture of a frame whose bytes went to the worker', () => {
		render(DeviceTile, { props: { device: pixel, frame: sent } });
		expect(screen.getByText('acquiring signal')).toBeTruthy();
		expect(screen.queryByRole('img')).toBeNull();
	});

	it('asks for pictures at the screen size while shown, and stops when it goes', () => {
		const calls: string[] = [];
		const { unmount } = render(DeviceTile, {
			props: {
				device: pixel,
				watchScreen: (device: string) => {
					calls.push(`watch ${device}`);
					return { resize: () => calls.push('resize'), stop: () => calls.push('stop') };
				}
			}
		});
		flushSync();
		expect(calls[0]).toBe('watch emulator-5554');
		unmount();
		expect(calls.at(-1)).toBe('stop');
	});
});

describe('DeviceTile flash', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	// The timer's change reaches the page on Svelte's next flush.
	const advance = (ms: number) => {
		vi.advanceTimersByTime(ms);
		flushSync();
	};
	const isHot = () => screen.getByRole('article', { name: pixel.name }).classList.contains('hot');

	it('stays dark without a flash time', () => {
		render(DeviceTile, { props: { clock: stillClock, device: pixel } });
		expect(isHot()).toBe(false);
		expect(vi.getTimerCount()).toBe(0);
	});

	it('lights a tile that appears with a flash time for 1100 ms', () => {
		render(DeviceTile, { props: { clock: stillClock, device: pixel, flash: 1_000 } });
		expect(isHot()).toBe(true);
		advance(1099);
		expect(isHot()).toBe(true);
		advance(1);
		expect(isHot()).toBe(false);
	});

	it('keeps a tile lit until 1100 ms after the latest of two actions 500 ms apart', async () => {
		const { rerender } = render(DeviceTile, { props: { clock: stillClock, device: pixel } });
		await rerender({ device: pixel, flash: 1_000 });
		expect(isHot()).toBe(true);
		advance(500);
		await rerender({ device: pixel, flash: 1_500 });
		advance(1099);
		expect(isHot()).toBe(true);
		advance(1);
		expect(isHot()).toBe(false);
		expect(vi.getTimerCount()).toBe(0);
	});

	it('goes dark on time when the flash time goes away while lit', async () => {
		const { rerender } = render(DeviceTile, { props: { clock: stillClock, device: pixel, flash: 1_000 } });
		advance(300);
		await rerender({ device: pixel, flash: undefined });
		expect(isHot()).toBe(true);
		advance(800);
		expect(isHot()).toBe(false);
	});

	it('clears its timer when it goes away', () => {
		const { unmount } = render(DeviceTile, { props: { clock: stillClock, device: pixel, flash: 1_000 } });
		expect(vi.getTimerCount()).toBe(1);
		unmount();
		expect(vi.getTimerCount()).toBe(0);
	});
});

describe('DeviceTile health', () => {
	beforeEach(() => vi.useFakeTimers({ now: 100_000 }));
	afterEach(() => vi.useRealTimers());

	const advance = (ms: number) => {
		vi.advanceTimersByTime(ms);
		flushSync();
	};
	const tile = () => screen.getByRole('article', { name: pixel.name });
	const signal = () => tile().querySelector('.signal')!;

	it('reads live while frames come, stale with its age after 4.5 s without one, and live again on the next', async () => {
		const clock = new HealthClock();
		const times = frameArrived(startedWatching(99_000), 100_000, 99_880);
		const { rerender } = render(DeviceTile, { props: { device: pixel, frame, times, clock } });
		flushSync();
		expect(tile().dataset.health).toBe('live');
		expect(signal().getAttribute('title')).toBe('live');
		expect(within(tile()).getByText('LIVE')).toBeTruthy();
		expect(within(tile()).getByText('0 s · 1/min · 120 ms')).toBeTruthy();

		advance(4_000);
		expect(tile().dataset.health).toBe('live');
		advance(1_000);
		expect(tile().dataset.health).toBe('stale');
		expect(signal().getAttribute('title')).toBe('stale · 5 s');
		expect(within(tile()).getByText('stale · 5 s')).toBeTruthy();
		advance(2_000);
		expect(within(tile()).getByText('stale · 7 s')).toBeTruthy();
		expect(within(tile()).getByText('7 s · 1/min · 120 ms')).toBeTruthy();

		await rerender({ times: frameArrived(times, Date.now()) });
		expect(tile().dataset.health).toBe('live');
		expect(within(tile()).getByText('0 s · 2/min · 120 ms')).toBeTruthy();

		await rerender({ linkUp: false });
		expect(tile().dataset.health).toBe('offline');
		expect(signal().getAttribute('title')).toBe('offline');
		expect(within(tile()).getByText('offline')).toBeTruthy();
	});

	it('ticks once a second while a tile is shown and the page visible, and not otherwise', () => {
		const clock = new HealthClock();
		const first = render(DeviceTile, { props: { device: pixel, clock } });
		const second = render(DeviceTile, { props: { device: { ...pixel, id: 'b', name: 'B' }, clock } });
		flushSync();
		expect(vi.getTimerCount()).toBe(1);

		const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
		document.dispatchEvent(new Event('visibilitychange'));
		expect(vi.getTimerCount()).toBe(0);
		visibility.mockReturnValue('visible');
		document.dispatchEvent(new Event('visibilitychange'));
		expect(vi.getTimerCount()).toBe(1);
		visibility.mockRestore();

		first.unmount();
		expect(vi.getTimerCount()).toBe(1);
		second.unmount();
		expect(vi.getTimerCount()).toBe(0);
	});
});
