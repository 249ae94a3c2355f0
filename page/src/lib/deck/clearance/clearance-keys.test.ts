import { describe, expect, it } from 'vitest';
import { clearanceKey } from './clearance-keys';

function press(key: string, target: EventTarget | null, init: KeyboardEventInit = {}) {
	const event = new KeyboardEvent('keydown', { key, bubbles: true, ...init });
	Object.defineProperty(event, 'target', { value: target });
	return event;
}

function element(html: string): HTMLElement {
	const host = document.createElement('div');
	host.innerHTML = html;
	return host.firstElementChild as HTMLElement;
}

describe('clearanceKey', () => {
	const button = element('<button>Approve</button>');

	it.each<[string, string, EventTarget | null, KeyboardEventInit, 'approve' | 'deny' | null]>([
		['a on the page', 'a', document.body, {}, 'approve'],
		['A (caps)', 'A', document.body, {}, 'approve'],
		['d', 'd', document.body, {}, 'deny'],
		['D with Shift', 'D', document.body, { shiftKey: true }, 'deny'],
		['d with Control', 'd', document.body, { ctrlKey: true }, 'deny'],
		['D with Alt', 'D', document.body, { altKey: true }, 'deny'],
		['d with Meta', 'd', document.body, { metaKey: true }, 'deny'],
		['A with Shift', 'A', document.body, { shiftKey: true }, 'approve'],
		// Ctrl+A selects all; no combination with Ctrl, Alt or Meta approves.
		['a with Control (select all)', 'a', document.body, { ctrlKey: true }, null],
		['A with Control and Shift', 'A', document.body, { ctrlKey: true, shiftKey: true }, null],
		['a with Alt', 'a', document.body, { altKey: true }, null],
		['a with Meta', 'a', document.body, { metaKey: true }, null],
		['a with Control held down', 'a', document.body, { ctrlKey: true, repeat: true }, null],
		['a held down', 'a', document.body, { repeat: true }, 'approve'],
		['a while a button has the focus', 'a', button, {}, 'approve'],
		['a without a target', 'a', null, {}, 'approve'],
		['a in a text input', 'a', element('<input type="text">'), {}, null],
		['d in a search input', 'd', element('<input type="search">'), {}, null],
		['a in a checkbox input', 'a', element('<input type="checkbox">'), {}, null],
		['d in the composer', 'd', element('<textarea></textarea>'), {}, null],
		['a in an editable region', 'a', element('<div contenteditable="true"></div>'), {}, null],
		['another letter', 'x', document.body, {}, null],
		['Enter', 'Enter', document.body, {}, null],
		['the a key on another layout', 'ф', document.body, {}, null]
	])('%s', (_, key, target, init, expected) => {
		expect(clearanceKey(press(key, target, init), true)).toBe(expected);
	});

	it('decides nothing while nothing is pending', () => {
		expect(clearanceKey(press('a', document.body), false)).toBeNull();
		expect(clearanceKey(press('D', document.body), false)).toBeNull();
	});

	it('reads lower-case element names as well', () => {
		expect(clearanceKey({ key: 'a', target: { tagName: 'input' } as unknown as EventTarget }, true)).toBeNull();
	});
});
