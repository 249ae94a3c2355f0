import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import SessionsDeck from './SessionsDeck.svelte';
import type { Device, Frame } from '$lib/bridge/protocol';

const dev = (id: string, name: string, platform = 'android'): Device => ({
	id,
	name,
	platform,
	viewport: { width: 1080, height: 2400 },
	devicePixelRatio: 3
});
const pixel = dev('emulator-5554', 'Pixel 8');
const iphone = dev('ios-sim-1', 'iPhone 15', 'ios');
const chrome = dev('web-1', 'Chromium — staging', 'web');
const frameOf = (device: string): Frame => ({ device, image: { format: 'jpeg', base64: '/9j/' } });

type Props = {
	devices: Device[];
	frames: ReadonlyMap<string, Frame>;
	flash: ReadonlyMap<string, number>;
};

function setup(overrides: Partial<Props> = {}) {
	const props: Props = { devices: [], frames: new Map(), flash: new Map(), ...overrides };
	const view = render(SessionsDeck, { props });
	const update = (changes: Partial<Props>) => {
		Object.assign(props, changes);
		return view.rerender({ ...props });
	};
	return { ...view, update };
}

const layoutButton = (name: string) => screen.getByRole('button', { name });
const tab = (name: string) => screen.getByRole('tab', { name });
const tileNames = () => screen.queryAllByRole('article').map((t) => t.getAttribute('aria-label'));
const pressed = () =>
	['Focus', 'Split', 'Grid'].filter((n) => layoutButton(n).getAttribute('aria-pressed') === 'true');

describe('SessionsDeck', () => {
	it('shows the empty state with no devices, in every layout it was left in', async () => {
		const { update } = setup({ devices: [pixel] });
		await fireEvent.click(layoutButton('Grid'));
		await update({ devices: [] });

		expect(screen.getByText('No live sessions')).toBeTruthy();
		expect(screen.queryAllByRole('tab')).toHaveLength(0);
		for (const name of ['Focus', 'Split', 'Grid']) {
			expect((layoutButton(name) as HTMLButtonElement).disabled).toBe(true);
		}
		expect(screen.getByText('No sessions on the deck.')).toBeTruthy();
		const hint = screen.getByText(
			(_, el) => el?.tagName === 'P' && /^Have the agent run/.test(el.textContent ?? '')
		);
		expect(hint.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'Have the agent run boot_web, attach_android, or attach_ios' +
				' — each session opens here as a live window.'
		);
		expect([...hint.querySelectorAll('code')].map((c) => c.textContent)).toEqual([
			'boot_web',
			'attach_android',
			'attach_ios'
		]);
		expect(tileNames()).toEqual([]);
	});

	it('starts in split with the first device selected, and a tab click focuses its device', async () => {
		setup({ devices: [pixel, iphone, chrome] });

		expect(pressed()).toEqual(['Split']);
		expect(tileNames()).toEqual(['Pixel 8', 'iPhone 15', 'Chromium — staging']);
		// Selected, but a tab is marked active only in focus.
		expect(screen.getAllByRole('tab').map((t) => t.getAttribute('aria-selected'))).toEqual([
			'false',
			'false',
			'false'
		]);

		await fireEvent.click(layoutButton('Focus'));
		expect(tileNames()).toEqual(['Pixel 8']);
		expect(tab('Pixel 8').getAttribute('aria-selected')).toBe('true');

		await fireEvent.click(layoutButton('Grid'));
		await fireEvent.click(tab('iPhone 15'));
		expect(pressed()).toEqual(['Focus']);
		expect(tileNames()).toEqual(['iPhone 15']);
		expect(tab('iPhone 15').getAttribute('aria-selected')).toBe('true');
		expect(tab('Pixel 8').getAttribute('aria-selected')).toBe('false');
		expect(tab('Chromium — staging').getAttribute('title')).toBe('Chromium — staging');
	});

	it('keeps the selection up as devices come and go', async () => {
		const { update } = setup({ devices: [pixel, iphone, chrome] });
		await fireEvent.click(tab('iPhone 15'));

		const steps: { devices: Device[]; focused: string[] }[] = [
			{ devices: [chrome, iphone], focused: ['iPhone 15'] },
			{ devices: [chrome, pixel], focused: ['Chromium — staging'] },
			{ devices: [], focused: [] },
			{ devices: [pixel, chrome], focused: ['Chromium — staging'] },
			{ devices: [pixel], focused: ['Pixel 8'] }
		];
		for (const step of steps) {
			await update({ devices: step.devices });
			expect(tileNames(), step.devices.map((d) => d.name).join(', ')).toEqual(step.focused);
		}
		expect(tab('Pixel 8').getAttribute('aria-selected')).toBe('true');
	});

	it('marks a tab live once a frame of its device arrives and shows the frame at once', async () => {
		const { update, container } = setup({ devices: [pixel, iphone] });
		const liveDots = () =>
			screen.getAllByRole('tab').map((t) => t.querySelector('.livedot') !== null);
		expect(liveDots()).toEqual([false, false]);

		await update({ frames: new Map([[iphone.id, frameOf(iphone.id)]]) });
		expect(liveDots()).toEqual([false, true]);
		const iphoneTile = within(screen.getByRole('article', { name: 'iPhone 15' }));
		expect(iphoneTile.getByRole('img', { name: 'iPhone 15' }).getAttribute('src')).toBe(
			'data:image/jpeg;base64,/9j/'
		);
		const pixelTile = within(screen.getByRole('article', { name: 'Pixel 8' }));
		expect(pixelTile.getByText('acquiring signal')).toBeTruthy();
		expect(container.querySelectorAll('img')).toHaveLength(1);
	});

	it('lists a repeated device id once instead of failing', async () => {
		const { update } = setup({ devices: [pixel] });
		await update({ devices: [pixel, { ...pixel, name: 'Pixel twin' }, iphone] });
		const tabs = screen.getAllByRole('tab').map((t) => t.textContent?.trim());
		expect(tabs).toEqual(['Pixel 8', 'iPhone 15']);
	});
});

describe('SessionsDeck tiles and flash', () => {
	afterEach(() => vi.useRealTimers());

	it('re-creates the tiles on a layout switch, replaying the flash of a driven device', async () => {
		vi.useFakeTimers();
		const { update } = setup({ devices: [pixel, iphone] });
		const hot = () =>
			screen
				.getAllByRole('article')
				.filter((t) => t.classList.contains('hot'))
				.map((t) => t.getAttribute('aria-label'));

		await update({ flash: new Map([[pixel.id, 1_000]]) });
		expect(hot()).toEqual(['Pixel 8']);
		vi.advanceTimersByTime(1100);
		flushSync();
		expect(hot()).toEqual([]);

		const before = screen.getByRole('article', { name: 'Pixel 8' });
		await fireEvent.click(layoutButton('Grid'));
		const after = screen.getByRole('article', { name: 'Pixel 8' });
		expect(after).not.toBe(before);
		expect(hot()).toEqual(['Pixel 8']);
	});
});
