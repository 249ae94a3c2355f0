// What the agent does on a browser device, for real: it looks (a screenshot,
// the page's elements), clicks the next thing worth clicking, scrolls, types
// into the first text field and goes back to where it started. Each step is
// planned from the elements as last read; when it runs (after clearance, if
// it waits for one) it finds its element again where the page shows it now.

import type { ActionResult } from '../wire.ts';
import type { Outcome, Plan, PlannedAction } from '../actions.ts';
import type { BrowserDevice } from './browser-device.ts';
import { centre, type PageElement } from './page-elements.ts';

const ack = (): ActionResult => ({ ok: true, kind: 'ack' });

function notFound(label: string): ActionResult {
	return { ok: false, error: { code: 'element_not_found', message: `No element labelled "${label}" on the page` } };
}

/** Runs `work` and reports how long it took. */
async function timed(work: () => Promise<ActionResult>): Promise<Outcome> {
	const started = Date.now();
	const result = await work();
	return { result, durationMs: Date.now() - started };
}

export function screenshotPlan(d: BrowserDevice): Plan {
	return () => ({
		action: { type: 'screenshot', device: d.id, format: 'jpeg' },
		summary: 'screenshot',
		perform: () => timed(async () => ({ ok: true, kind: 'image', image: await d.screenshot() }))
	});
}

export function treePlan(d: BrowserDevice): Plan {
	return () => ({
		action: { type: 'getUiTree', device: d.id, mode: 'dom' },
		summary: 'UI tree (dom)',
		perform: () => timed(async () => ({ ok: true, kind: 'tree', tree: { mode: 'dom', ...(await d.tree()) } }))
	});
}

export function clickPlan(d: BrowserDevice, target: PageElement): PlannedAction {
	const at = centre(target);
	return {
		action: { type: 'tap', device: d.id, target: target.label, x: at.x, y: at.y },
		summary: `click · ${target.label}`,
		perform: () => timed(async () => ((await d.click(target.label)) ? ack() : notFound(target.label)))
	};
}

/**
 * Clicks the page's clickable elements in turn, starting again from the
 * first after the last; "Add to cart" buttons and the like come before
 * links, which would take the device elsewhere.
 */
export function nextClickPlan(d: BrowserDevice): Plan {
	let turn = 0;
	return () => {
		const clickable = d.elements.filter((e) => !e.editable);
		const buttons = clickable.filter((e) => e.role !== 'a');
		const pool = buttons.length > 0 ? buttons : clickable;
		if (pool.length === 0) return null;
		return clickPlan(d, pool[turn++ % pool.length]!);
	};
}

export function scrollPlan(d: BrowserDevice, direction: 'up' | 'down'): Plan {
	const deltaY = direction === 'down' ? 400 : -400;
	return () => ({
		action: { type: 'scroll', device: d.id, direction, deltaY },
		summary: `scroll ${direction} · page`,
		perform: () =>
			timed(async () => {
				await d.scroll(deltaY);
				return ack();
			})
	});
}

export function typePlan(d: BrowserDevice, words: readonly string[]): Plan {
	let turn = 0;
	return () => {
		const field = d.elements.find((e) => e.editable);
		if (!field) return null;
		const text = words[turn++ % words.length]!;
		const shown = field.secret ? '•'.repeat(text.length) : text;
		return {
			action: { type: 'typeText', device: d.id, target: field.label, text: shown },
			summary: `type "${shown}" into ${field.label}`,
			perform: () => timed(async () => ((await d.type(field.label, text)) ? ack() : notFound(field.label)))
		};
	};
}

export function navigatePlan(d: BrowserDevice, url: string): Plan {
	return () => ({
		action: { type: 'navigate', device: d.id, url },
		summary: `navigate → ${url}`,
		perform: () =>
			timed(async () => {
				await d.goto(url);
				return ack();
			})
	});
}

/** The agent's routine on a browser device, from its first step. */
export function browserRoutine(d: BrowserDevice): Plan[] {
	return [
		screenshotPlan(d),
		treePlan(d),
		nextClickPlan(d),
		screenshotPlan(d),
		scrollPlan(d, 'down'),
		typePlan(d, ['salt', 'tea', 'honey']),
		scrollPlan(d, 'up'),
		navigatePlan(d, d.startUrl)
	];
}
