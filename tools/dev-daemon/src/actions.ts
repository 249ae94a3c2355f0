// What the simulated agent does on a device: each step plans one action
// (what travels on the bridge) and knows how to perform it (what it draws on
// the screen and what result it reports).

import type { ActionResult, AgentAction } from './wire.ts';
import type { Random } from './random.ts';
import { WEB_ORIGIN, type SimDevice } from './devices.ts';
import type { ScreenEvent } from './frames/screen.ts';
import type { Rect } from './frames/raster.ts';

export interface Outcome {
	result: ActionResult;
	durationMs: number;
}

export interface PlannedAction {
	action: AgentAction;
	summary: string;
	/** Performs the action at `now`: draws what it changes and reports how it ended (a real device takes a while). */
	perform(now: number): Outcome | Promise<Outcome>;
}

export interface ScriptContext {
	random: Random;
	/** Per device, the screen version of its latest screenshot. */
	shots: Map<string, number>;
}

/** Plans one action for a device, or null when the device has nothing it applies to. */
export type Step = (d: SimDevice, ctx: ScriptContext) => PlannedAction | null;

/** A step bound to its device. */
export type Plan = (ctx: ScriptContext) => PlannedAction | null;

function centreOf(r: Rect, random: Random): { x: number; y: number } {
	const jx = Math.floor(r.w / 6);
	const jy = Math.floor(r.h / 6);
	return { x: Math.round(r.x + r.w / 2) + random.int(-jx, jx), y: Math.round(r.y + r.h / 2) + random.int(-jy, jy) };
}

function draw(d: SimDevice, event: ScreenEvent, now: number): void {
	d.screen.apply(event, now);
}

const ack = (): ActionResult => ({ ok: true, kind: 'ack' });

// ---------------------------------------------------------------------------
// Context

export const screenshot: Step = (d, ctx) => ({
	action: { type: 'screenshot', device: d.id, format: 'png' },
	summary: 'screenshot',
	perform: (now) => {
		const version = d.screen.version;
		const unchanged = ctx.shots.get(d.id) === version;
		ctx.shots.set(d.id, version);
		const image = unchanged ? { format: 'png', base64: '', unchanged: true } : d.screen.thumbnail(now);
		return { result: { ok: true, kind: 'image', image }, durationMs: ctx.random.int(60, 220) };
	}
});

export const compareWithBaseline: Step = (d, ctx) => {
	const baseline = `baselines/${d.app}/login.png`;
	return {
		action: { type: 'screenshot', device: d.id, baseline, threshold: 0.01 },
		summary: `screenshot · compare with ${baseline}`,
		perform: () => {
			const total = d.device.viewport.width * d.device.viewport.height;
			const diffPixels = ctx.random.chance(0.5) ? ctx.random.int(0, Math.floor(total * 0.004)) : ctx.random.int(Math.floor(total * 0.012), Math.floor(total * 0.05));
			const diffRatio = Math.round((diffPixels / total) * 10000) / 10000;
			const clock = d.app === 'ios' ? { x: 0, y: 0, w: 120, h: 20 } : { x: d.device.viewport.width - 120, y: 0, w: 120, h: 20 };
			return {
				result: {
					ok: true,
					kind: 'comparison',
					comparison: {
						baseline,
						totalPixels: total,
						diffPixels,
						diffRatio,
						threshold: 0.01,
						match: diffRatio <= 0.01,
						regions: diffPixels === 0 ? [] : [clock, d.listArea()]
					}
				},
				durationMs: ctx.random.int(120, 380)
			};
		}
	};
};

const TREE_MODES: Record<SimDevice['app'], string> = {
	android: 'accessibility',
	ios: 'accessibility',
	flutter: 'semantics',
	web: 'dom'
};

const ROOTS: Record<SimDevice['app'], string> = {
	android: 'FrameLayout',
	ios: 'UIWindow',
	flutter: 'Semantics(root)',
	web: 'html > body'
};

const ROLES: Record<SimDevice['app'], (label: string) => string> = {
	android: (l) => (l === 'Email' || l === 'Password' ? 'EditText' : l.startsWith('Note') || l === 'Recent notes' ? 'RecyclerView.Item' : 'Button'),
	ios: (l) => (l === 'Email' ? 'UITextField' : l === 'Password' ? 'UISecureTextField' : l.startsWith('Note') || l === 'Recent notes' ? 'UITableViewCell' : 'UIButton'),
	flutter: (l) => (l === 'Email' || l === 'Password' ? 'TextField' : l.startsWith('Note') || l === 'Recent notes' ? 'ListTile' : 'FilledButton'),
	web: (l) => (l === 'Email' ? 'input[type=email]' : l.startsWith('Card') || l === 'Page' ? 'section' : 'a.button')
};

export const uiTree: Step = (d, ctx) => {
	const mode = TREE_MODES[d.app];
	return {
		action: { type: 'getUiTree', device: d.id, mode },
		summary: `UI tree (${mode})`,
		perform: () => {
			const v = d.device.viewport;
			const lines = [`${ROOTS[d.app]} [0,0 ${v.width}x${v.height}]`];
			for (const label of d.elementLabels()) {
				const r = d.element(label)!;
				lines.push(`  ${ROLES[d.app](label)} "${label.replace(/^(Note|Card): /, '')}" [${r.x},${r.y} ${r.w}x${r.h}]`);
			}
			return {
				result: { ok: true, kind: 'tree', tree: { mode, nodeCount: lines.length, text: lines.join('\n') } },
				durationMs: ctx.random.int(90, 420)
			};
		}
	};
};

export const layoutAudit: Step = (d, ctx) => ({
	action: { type: 'getLayout', device: d.id, textScale: 2 },
	summary: 'layout audit at 2× text scale',
	perform: () => {
		const boxes = d.elementLabels().map((label) => ({ label, ...d.element(label)! }));
		const overflowing = boxes.filter((b) => !b.label.startsWith('Note') && !b.label.startsWith('Card')).slice(0, 3);
		const overflows = overflowing
			.filter(() => ctx.random.chance(0.6))
			.map((b) => ({ element: b.label, axis: 'horizontal', byPx: ctx.random.int(2, 24) }));
		const n = overflows.length;
		return {
			result: {
				ok: true,
				kind: 'layout',
				layout: {
					summary: `${boxes.length} boxes at 2× text scale, ${n === 0 ? 'no overflow' : `${n} overflow${n === 1 ? '' : 's'}`}`,
					viewport: d.device.viewport,
					textScale: 2,
					overflows,
					boxes
				}
			},
			durationMs: ctx.random.int(150, 600)
		};
	}
});

const TOKEN_SOURCES: Record<SimDevice['app'], string> = {
	android: 'app/src/main/res/values/colors.xml',
	ios: 'Tidewater/Assets.xcassets',
	flutter: 'lib/theme/tidewater_theme.dart',
	web: 'src/styles/tokens.css'
};

function hex(n: number): string {
	return `#${n.toString(16).padStart(6, '0')}`;
}

export const designTokens: Step = (d, ctx) => ({
	action: { type: 'getDesignTokens', device: d.id },
	summary: 'design tokens',
	perform: () => {
		const p = d.screen.layout.palette;
		return {
			result: {
				ok: true,
				kind: 'tokens',
				tokens: {
					source: TOKEN_SOURCES[d.app],
					tokens: {
						color: { primary: hex(p.accent), onPrimary: hex(p.accentText), background: hex(p.background), surface: hex(p.surface), text: hex(p.text), muted: hex(p.muted), outline: hex(p.border) },
						spacing: { xs: 4, sm: 8, md: 12, lg: 16, xl: 24 },
						radius: { field: d.app === 'flutter' ? 16 : d.app === 'ios' ? 10 : 6, button: d.app === 'flutter' ? 22 : 6 },
						typography: { body: { size: 14, lineHeight: 20 }, title: { size: 22, lineHeight: 28 } }
					}
				}
			},
			durationMs: ctx.random.int(40, 160)
		};
	}
});

// ---------------------------------------------------------------------------
// Driving

export function tap(label: string): Step {
	return (d, ctx) => {
		const rect = d.element(label);
		if (!rect) return null;
		const at = centreOf(rect, ctx.random);
		const summary = `tap · ${label.replace(/^(Note|Card): /, '')}`;
		return {
			action: { type: 'tap', device: d.id, target: label, x: at.x, y: at.y },
			summary,
			perform: (now) => {
				draw(d, { kind: 'tap', label: summary, at: d.toFrame(at) }, now);
				return { result: ack(), durationMs: ctx.random.int(30, 140) };
			}
		};
	};
}

/** A tap on something the screen does not show: fails. */
export function tapMissing(label: string): Step {
	return (d, ctx) => ({
		action: { type: 'tap', device: d.id, target: label },
		summary: `tap · ${label}`,
		perform: (now) => {
			draw(d, { kind: 'other', label: `tap · ${label} — not found` }, now);
			return {
				result: {
					ok: false,
					error: {
						code: 'element_not_found',
						message: `No element labelled "${label}" on the screen`,
						reason: d.app === 'web' ? 'the page shows the landing hero' : 'the screen shows the sign-in form'
					}
				},
				durationMs: ctx.random.int(800, 1600)
			};
		}
	});
}

export function typeText(field: string, text: string): Step {
	return (d, ctx) => {
		if (!d.element(field)) return null;
		const secret = field === 'Password';
		const shown = secret ? '•'.repeat(text.length) : text;
		const summary = `type "${shown}" into ${field}`;
		return {
			action: { type: 'typeText', device: d.id, target: field, text: secret ? shown : text },
			summary,
			perform: (now) => {
				draw(d, { kind: 'type', label: summary, field, text }, now);
				return { result: ack(), durationMs: ctx.random.int(120, 60 + text.length * 40) };
			}
		};
	};
}

export function pressKey(key: string): Step {
	return (d, ctx) => ({
		action: { type: 'pressKey', device: d.id, key },
		summary: `press ${key}`,
		perform: (now) => {
			draw(d, { kind: 'other', label: `press ${key}` }, now);
			return { result: ack(), durationMs: ctx.random.int(20, 80) };
		}
	});
}

export function swipe(direction: 'up' | 'down'): Step {
	return (d, ctx) => {
		const area = d.listArea();
		const x = Math.round(area.x + area.w / 2) + ctx.random.int(-10, 10);
		const low = Math.round(area.y + area.h * 0.85);
		const high = Math.round(area.y + area.h * 0.15);
		const from = { x, y: direction === 'up' ? low : high };
		const to = { x, y: direction === 'up' ? high : low };
		const place = d.app === 'web' ? 'page' : 'Recent notes';
		const summary = `swipe ${direction} · ${place}`;
		return {
			action: { type: 'swipe', device: d.id, direction, from, to, durationMs: 300 },
			summary,
			perform: (now) => {
				draw(d, { kind: 'swipe', label: summary, from: d.toFrame(from), to: d.toFrame(to) }, now);
				return { result: ack(), durationMs: ctx.random.int(320, 520) };
			}
		};
	};
}

export function navigate(path: string): Step {
	return (d, ctx) => {
		const url = d.app === 'web' ? `${WEB_ORIGIN}${path}` : `tidewater:/${path}`;
		const summary = `navigate → ${url}`;
		return {
			action: { type: 'navigate', device: d.id, url },
			summary,
			perform: (now) => {
				draw(d, { kind: 'navigate', label: summary, route: d.app === 'web' ? url : path }, now);
				return { result: ack(), durationMs: ctx.random.int(180, 900) };
			}
		};
	};
}

// ---------------------------------------------------------------------------
// Control

export function waitFor(text: string, appears: boolean): Step {
	return (d, ctx) => {
		const timeoutMs = 5000;
		return {
			action: { type: 'waitFor', device: d.id, text, timeoutMs },
			summary: `wait for "${text}"`,
			perform: () =>
				appears
					? { result: ack(), durationMs: ctx.random.int(150, 1400) }
					: {
							result: { ok: false, error: { code: 'timeout', message: `"${text}" did not appear within ${timeoutMs} ms` } },
							durationMs: timeoutMs
						}
		};
	};
}

// ---------------------------------------------------------------------------

/**
 * The agent's routine on every device, in order and then again: it covers
 * every kind of action and every kind of result, failures included. Steps
 * that do not apply to a device (a field it lacks) are skipped.
 */
export const SCRIPT: readonly Step[] = [
	screenshot,
	uiTree,
	navigate('/login'),
	tap('Email'),
	typeText('Email', 'pilot@tidewater.app'),
	tap('Password'),
	typeText('Password', 'tide-2024'),
	tap('Sign in'),
	pressKey('Enter'),
	waitFor('Recent notes', true),
	swipe('up'),
	screenshot,
	screenshot,
	layoutAudit,
	designTokens,
	compareWithBaseline,
	tapMissing('Settings'),
	navigate('/notes/42'),
	waitFor('Note saved', false),
	swipe('down')
];
