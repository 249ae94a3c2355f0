// One simulated screen: the still layout plus live parts drawn over it (a
// ticking clock, a moving activity bar, the current route, typed text and the
// marks of the last driving action). Only the bands whose live parts changed
// are redrawn and recompressed for a frame.

import type { EncodedImage } from '../wire.ts';
import { BandedPng, encodeRgbPng } from './png.ts';
import { Canvas, rectsEqual, type Rect } from './raster.ts';
import { drawText, fitText, textHeight, textWidth } from './font.ts';
import { drawLayout, type AppKind, type Layout } from './layouts.ts';

export interface Point {
	x: number;
	y: number;
}

/** A driving action as the screen shows it, in frame pixels. */
export type ScreenEvent =
	| { kind: 'tap'; label: string; at: Point }
	| { kind: 'swipe'; label: string; from: Point; to: Point }
	| { kind: 'type'; label: string; field: string; text: string }
	| { kind: 'navigate'; label: string; route: string }
	| { kind: 'other'; label: string };

interface Overlay {
	id: string;
	rect: Rect;
	sig: string;
	draw(c: Canvas): void;
}

/** How long a tap ring keeps growing, in milliseconds. */
const RIPPLE_MS = 600;
/** Period of the activity bar's sweep, in milliseconds. */
const SWEEP_MS = 2400;

function clockText(ms: number): string {
	const d = new Date(ms);
	return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

function grow(r: Rect, by: number): Rect {
	return { x: r.x - by, y: r.y - by, w: r.w + 2 * by, h: r.h + 2 * by };
}

export class Screen {
	readonly kind: AppKind;
	readonly width: number;
	readonly height: number;
	readonly layout: Layout;
	private readonly png: BandedPng;
	private readonly canvas: Canvas;
	private readonly base: Buffer;
	private drawn = new Map<string, { rect: Rect; sig: string }>();
	private firstRender = true;
	private cached: { at: number; version: number; image: EncodedImage } | null = null;

	/** Raised whenever an action changes what the screen shows. */
	version = 0;
	private route: string;
	private readonly typed = new Map<string, string>();
	private focused: string | null = null;
	private last: { event: ScreenEvent; at: number } | null = null;

	constructor(kind: AppKind, width: number, height: number, route: string) {
		this.kind = kind;
		this.width = width;
		this.height = height;
		this.png = new BandedPng(width, height);
		this.canvas = new Canvas(width, height, this.png.raw, this.png.stride, 1);
		this.layout = drawLayout(kind, this.canvas);
		this.base = Buffer.from(this.png.raw);
		this.route = route;
	}

	/** Where a labelled element is, in frame pixels. */
	element(label: string): Rect | undefined {
		return this.layout.elements.get(label);
	}

	apply(event: ScreenEvent, now: number): void {
		switch (event.kind) {
			case 'tap':
				this.focused = this.layout.fields.has(event.label) ? event.label : null;
				break;
			case 'type':
				this.typed.set(event.field, event.text);
				this.focused = event.field;
				break;
			case 'navigate':
				this.route = event.route;
				this.focused = null;
				break;
			default:
				break;
		}
		this.last = { event, at: now };
		this.version++;
	}

	/** The current screen as a PNG picture; asked again within `reuseMs`, the same picture. */
	frame(now: number, reuseMs = 100): EncodedImage {
		const c = this.cached;
		if (c && c.version === this.version && now - c.at >= 0 && now - c.at < reuseMs) return c.image;
		this.render(now);
		const image: EncodedImage = { format: 'png', base64: this.png.encode().toString('base64') };
		this.cached = { at: now, version: this.version, image };
		return image;
	}

	/** A reduced copy of the current screen, at most `maxWidth` pixels wide. */
	thumbnail(now: number, maxWidth = 240): EncodedImage {
		this.render(now);
		const small = this.canvas.downscale(Math.ceil(this.width / maxWidth));
		return { format: 'png', base64: encodeRgbPng(small.width, small.height, small.rgb).toString('base64') };
	}

	private overlays(now: number): Overlay[] {
		const L = this.layout;
		const p = L.palette;
		const s = L.scale;
		const list: Overlay[] = [];

		const time = clockText(now);
		list.push({
			id: 'clock',
			rect: L.clock.rect,
			sig: time,
			draw: (c) => {
				const r = L.clock.rect;
				c.fillRect(r.x, r.y, r.w, r.h, L.clock.background);
				const x = L.clock.align === 'right' ? r.x + r.w - textWidth(time, s) : r.x;
				drawText(c, x, r.y, time, s, L.clock.color);
			}
		});

		const t = L.track;
		const seg = Math.max(8, Math.round(t.w * 0.28));
		const phase = (((now % SWEEP_MS) + SWEEP_MS) % SWEEP_MS) / SWEEP_MS;
		const segX = Math.round(t.x - seg + phase * (t.w + seg));
		list.push({
			id: 'sweep',
			rect: t,
			sig: String(segX),
			draw: (c) => {
				c.fillRect(t.x, t.y, t.w, t.h, p.track);
				c.fillRect(Math.max(t.x, segX), t.y, Math.min(segX + seg, t.x + t.w) - Math.max(t.x, segX), t.h, p.sweep);
			}
		});

		const route = this.route;
		list.push({
			id: 'route',
			rect: L.route.rect,
			sig: route,
			draw: (c) => {
				const r = L.route.rect;
				c.fillRect(r.x, r.y, r.w, r.h, L.route.background);
				const text = fitText(route, s, r.w);
				const x = L.kind === 'web' ? r.x : r.x + r.w - textWidth(text, s);
				drawText(c, x, r.y, text, s, L.route.color);
			}
		});

		for (const [label, f] of L.fields) {
			const value = this.typed.get(label) ?? '';
			const focused = this.focused === label;
			const inner: Rect = { x: f.rect.x + 4 * s, y: f.rect.y + 2 * s, w: f.rect.w - 8 * s, h: f.rect.h - 4 * s };
			list.push({
				id: `field:${label}`,
				rect: inner,
				sig: `${focused}|${value}`,
				draw: (c) => {
					c.fillRect(inner.x, inner.y, inner.w, inner.h, p.field);
					const shown = value === '' ? f.placeholder : f.secret ? '•'.repeat(Math.min(12, value.length)) : value;
					const ty = Math.round(inner.y + (inner.h - textHeight(s)) / 2);
					const w = drawText(c, inner.x + 2 * s, ty, fitText(shown, s, inner.w - 6 * s), s, value === '' ? p.muted : p.text);
					if (focused) {
						c.fillRect(inner.x, inner.y + inner.h - Math.max(2, s), inner.w, Math.max(2, s), p.accent);
						const caretX = value === '' ? inner.x + 2 * s : inner.x + 2 * s + w + s;
						c.fillRect(caretX, ty - s, Math.max(1, Math.floor(s / 2) + 1), textHeight(s) + 2 * s, p.accent);
					}
				}
			});
		}

		const last = this.last;
		if (last) {
			const tr = L.toast;
			const text = `${clockText(last.at)} · ${last.event.label}`;
			list.push({
				id: 'toast',
				rect: tr,
				sig: text,
				draw: (c) => {
					c.fillRoundRect(tr.x, tr.y, tr.w, tr.h, 4 * s, p.toastBg);
					c.fillCircle(tr.x + 8 * s, tr.y + tr.h / 2, 2.5 * s, p.marker);
					drawText(c, tr.x + 14 * s, Math.round(tr.y + (tr.h - textHeight(s)) / 2), fitText(text, s, tr.w - 20 * s), s, p.toastText);
				}
			});
			const ev = last.event;
			if (ev.kind === 'tap') {
				const grown = Math.min(1, Math.max(0, (now - last.at) / RIPPLE_MS));
				const radius = Math.round(5 * s + 7 * s * grown);
				const maxR = 12 * s + 2;
				list.push({
					id: 'mark',
					rect: grow({ x: ev.at.x, y: ev.at.y, w: 0, h: 0 }, maxR),
					sig: `tap|${ev.at.x},${ev.at.y}|${radius}`,
					draw: (c) => {
						c.ring(ev.at.x, ev.at.y, radius, Math.max(2, s), p.marker);
						c.fillCircle(ev.at.x, ev.at.y, 2.5 * s, p.marker);
					}
				});
			} else if (ev.kind === 'swipe') {
				const th = Math.max(2, s + 1);
				const x = Math.min(ev.from.x, ev.to.x);
				const y = Math.min(ev.from.y, ev.to.y);
				list.push({
					id: 'mark',
					rect: grow({ x, y, w: Math.abs(ev.to.x - ev.from.x), h: Math.abs(ev.to.y - ev.from.y) }, 6 * s + 2),
					sig: `swipe|${ev.from.x},${ev.from.y}|${ev.to.x},${ev.to.y}`,
					draw: (c) => {
						c.line(ev.from.x, ev.from.y, ev.to.x, ev.to.y, th, p.marker);
						c.ring(ev.from.x, ev.from.y, 4 * s, Math.max(1, Math.floor(s / 2) + 1), p.marker);
						c.fillCircle(ev.to.x, ev.to.y, 5 * s, p.marker);
					}
				});
			}
		}
		return list;
	}

	/** Brings the raw scanlines up to date with the live parts at `now`. */
	private render(now: number): void {
		const list = this.overlays(now);
		const png = this.png;
		const dirty = new Uint8Array(png.bandCount);
		const mark = (r: Rect) => {
			const top = Math.max(0, Math.floor(r.y));
			const bottom = Math.min(this.height, Math.ceil(r.y + r.h));
			if (bottom <= top) return;
			dirty.fill(1, Math.floor(top / png.bandRows), Math.floor((bottom - 1) / png.bandRows) + 1);
		};
		if (this.firstRender) {
			dirty.fill(1);
			this.firstRender = false;
		}
		const next = new Map<string, { rect: Rect; sig: string }>();
		for (const o of list) {
			const before = this.drawn.get(o.id);
			if (!before || before.sig !== o.sig || !rectsEqual(before.rect, o.rect)) {
				mark(o.rect);
				if (before) mark(before.rect);
			}
			next.set(o.id, { rect: o.rect, sig: o.sig });
		}
		for (const [id, before] of this.drawn) if (!next.has(id)) mark(before.rect);
		this.drawn = next;

		// Redraw each run of changed bands from the still layout, then every live part over it.
		let i = 0;
		while (i < dirty.length) {
			if (!dirty[i]) {
				i++;
				continue;
			}
			let j = i;
			while (j < dirty.length && dirty[j]) j++;
			const top = png.bandSpan(i)[0];
			const bottom = png.bandSpan(j - 1)[1];
			this.base.copy(png.raw, top * png.stride, top * png.stride, bottom * png.stride);
			this.canvas.clipRows(top, bottom);
			for (const o of list) {
				if (o.rect.y < bottom && o.rect.y + o.rect.h > top) o.draw(this.canvas);
			}
			png.touchRows(top, bottom);
			i = j;
		}
		this.canvas.clearClip();
	}
}
