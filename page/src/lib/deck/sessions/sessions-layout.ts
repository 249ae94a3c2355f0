// Rules of the sessions deck: its three layouts, which device is selected as
// the device list changes, and which tiles each layout shows.

import type { Device } from '$lib/bridge/protocol';

export type DeckLayout = 'focus' | 'split' | 'grid';

export interface DeckLayoutInfo {
	value: DeckLayout;
	label: string;
}

/** The layouts in the order of their buttons. */
export const DECK_LAYOUTS: readonly DeckLayoutInfo[] = [
	{ value: 'focus', label: 'Focus' },
	{ value: 'split', label: 'Split' },
	{ value: 'grid', label: 'Grid' }
];

export const INITIAL_LAYOUT: DeckLayout = 'split';

/**
 * The selected id after the device list changed: kept while a listed device
 * has it, otherwise the first listed device's. An empty list leaves it as it
 * is, so a device that drops out and comes back alone is selected again.
 */
export function keepSelection(devices: readonly Device[], selectedId: string): string {
	if (devices.length === 0) return selectedId;
	return devices.some((d) => d.id === selectedId) ? selectedId : devices[0].id;
}

/** The listed device with the selected id, or else the first listed device. */
export function focusedDevice(devices: readonly Device[], selectedId: string): Device | undefined {
	return devices.find((d) => d.id === selectedId) ?? devices[0];
}

/**
 * The devices listed once each, in list order. Tabs and tiles are keyed by
 * device id, and a repeated key would break the whole deck, so a repeat
 * after the first device with that id is left out.
 */
export function distinctDevices(devices: readonly Device[]): readonly Device[] {
	const seen = new Set<string>();
	const kept = devices.filter((d) => {
		if (seen.has(d.id)) return false;
		seen.add(d.id);
		return true;
	});
	return kept.length === devices.length ? devices : kept;
}

export interface DeckTiles {
	devices: readonly Device[];
	/** Whether each tile takes the full height given to it or the height of its aspect ratio. */
	fill: boolean;
}

/** The tiles a layout shows: the focused device alone, or every device. */
export function tilesFor(
	layout: DeckLayout,
	devices: readonly Device[],
	selectedId: string
): DeckTiles {
	if (layout === 'focus') {
		const focused = focusedDevice(devices, selectedId);
		return { devices: focused ? [focused] : [], fill: true };
	}
	return { devices, fill: layout === 'split' };
}

/** A tab is marked active only for the selected device, and only in "focus". */
export function isActiveTab(layout: DeckLayout, device: Device, selectedId: string): boolean {
	return layout === 'focus' && device.id === selectedId;
}
