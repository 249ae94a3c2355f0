// Drawing on RGB pixels laid out as rows of a fixed stride (the raw PNG
// scanlines of `BandedPng`, where each row starts with its filter byte).
// Every operation is clipped to the canvas and to the current row window.

export interface Rect {
	x: number;
	y: number;
	w: number;
	h: number;
}

export class Canvas {
	readonly width: number;
	readonly height: number;
	readonly data: Uint8Array;
	readonly stride: number;
	readonly offset: number;
	private clipTop = 0;
	private clipBottom: number;

	constructor(width: number, height: number, data: Uint8Array, stride = width * 3, offset = 0) {
		this.width = width;
		this.height = height;
		this.data = data;
		this.stride = stride;
		this.offset = offset;
		this.clipBottom = height;
	}

	/** Restricts drawing to rows [top, bottom) until `clearClip`. */
	clipRows(top: number, bottom: number): void {
		this.clipTop = Math.max(0, top);
		this.clipBottom = Math.min(this.height, bottom);
	}

	clearClip(): void {
		this.clipTop = 0;
		this.clipBottom = this.height;
	}

	private span(y: number, x0: number, x1: number, color: number): void {
		if (y < this.clipTop || y >= this.clipBottom) return;
		const a = Math.max(0, Math.round(x0));
		const b = Math.min(this.width, Math.round(x1));
		if (b <= a) return;
		const r = (color >> 16) & 0xff;
		const g = (color >> 8) & 0xff;
		const bl = color & 0xff;
		const d = this.data;
		let i = this.offset + y * this.stride + a * 3;
		const end = i + (b - a) * 3;
		for (; i < end; i += 3) {
			d[i] = r;
			d[i + 1] = g;
			d[i + 2] = bl;
		}
	}

	fillRect(x: number, y: number, w: number, h: number, color: number): void {
		const y0 = Math.max(this.clipTop, Math.round(y));
		const y1 = Math.min(this.clipBottom, Math.round(y + h));
		if (y1 <= y0) return;
		const x0 = Math.max(0, Math.round(x));
		const x1 = Math.min(this.width, Math.round(x + w));
		if (x1 <= x0) return;
		this.span(y0, x0, x1, color);
		// The other rows are copies of the first.
		const start = this.offset + y0 * this.stride + x0 * 3;
		const len = (x1 - x0) * 3;
		for (let yy = y0 + 1; yy < y1; yy++) {
			this.data.copyWithin(this.offset + yy * this.stride + x0 * 3, start, start + len);
		}
	}

	fillRoundRect(x: number, y: number, w: number, h: number, radius: number, color: number): void {
		const r = Math.max(0, Math.min(radius, w / 2, h / 2));
		if (r < 1) return this.fillRect(x, y, w, h, color);
		const top = Math.max(this.clipTop, Math.round(y));
		const bottom = Math.min(this.clipBottom, Math.round(y + h));
		for (let yy = top; yy < bottom; yy++) {
			const py = yy + 0.5;
			let dy = 0;
			if (py < y + r) dy = y + r - py;
			else if (py > y + h - r) dy = py - (y + h - r);
			const inset = dy > 0 ? r - Math.sqrt(Math.max(0, r * r - dy * dy)) : 0;
			this.span(yy, x + inset, x + w - inset, color);
		}
	}

	fillCircle(cx: number, cy: number, radius: number, color: number): void {
		const top = Math.max(this.clipTop, Math.floor(cy - radius));
		const bottom = Math.min(this.clipBottom, Math.ceil(cy + radius));
		for (let yy = top; yy < bottom; yy++) {
			const dy = yy + 0.5 - cy;
			const half = Math.sqrt(Math.max(0, radius * radius - dy * dy));
			if (half > 0) this.span(yy, cx - half, cx + half, color);
		}
	}

	ring(cx: number, cy: number, radius: number, thickness: number, color: number): void {
		const inner = Math.max(0, radius - thickness);
		const top = Math.max(this.clipTop, Math.floor(cy - radius));
		const bottom = Math.min(this.clipBottom, Math.ceil(cy + radius));
		for (let yy = top; yy < bottom; yy++) {
			const dy = yy + 0.5 - cy;
			const outerHalf = Math.sqrt(Math.max(0, radius * radius - dy * dy));
			const innerHalf = Math.sqrt(Math.max(0, inner * inner - dy * dy));
			if (innerHalf <= 0) {
				this.span(yy, cx - outerHalf, cx + outerHalf, color);
			} else {
				this.span(yy, cx - outerHalf, cx - innerHalf, color);
				this.span(yy, cx + innerHalf, cx + outerHalf, color);
			}
		}
	}

	/** A straight stroke of the given thickness with square ends. */
	line(x0: number, y0: number, x1: number, y1: number, thickness: number, color: number): void {
		const steps = Math.max(1, Math.ceil(Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0))));
		const half = thickness / 2;
		for (let i = 0; i <= steps; i++) {
			const t = i / steps;
			const x = x0 + (x1 - x0) * t;
			const y = y0 + (y1 - y0) * t;
			this.fillRect(x - half, y - half, thickness, thickness, color);
		}
	}

	/** Outline of a rectangle, `thickness` pixels wide, inside the rectangle. */
	strokeRect(x: number, y: number, w: number, h: number, thickness: number, color: number): void {
		this.fillRect(x, y, w, thickness, color);
		this.fillRect(x, y + h - thickness, w, thickness, color);
		this.fillRect(x, y, thickness, h, color);
		this.fillRect(x + w - thickness, y, thickness, h, color);
	}

	/**
	 * A box-filtered copy reduced by `factor` in both directions, as tightly
	 * packed RGB rows.
	 */
	downscale(factor: number): { width: number; height: number; rgb: Uint8Array } {
		const f = Math.max(1, Math.floor(factor));
		const width = Math.max(1, Math.floor(this.width / f));
		const height = Math.max(1, Math.floor(this.height / f));
		const rgb = new Uint8Array(width * height * 3);
		const sums = new Uint32Array(width * 3);
		const area = f * f;
		for (let ty = 0; ty < height; ty++) {
			sums.fill(0);
			for (let sy = ty * f; sy < ty * f + f && sy < this.height; sy++) {
				let i = this.offset + sy * this.stride;
				for (let tx = 0; tx < width; tx++) {
					let r = 0;
					let g = 0;
					let b = 0;
					for (let k = 0; k < f; k++, i += 3) {
						r += this.data[i]!;
						g += this.data[i + 1]!;
						b += this.data[i + 2]!;
					}
					sums[tx * 3] = sums[tx * 3]! + r;
					sums[tx * 3 + 1] = sums[tx * 3 + 1]! + g;
					sums[tx * 3 + 2] = sums[tx * 3 + 2]! + b;
				}
			}
			const row = ty * width * 3;
			for (let k = 0; k < width * 3; k++) rgb[row + k] = Math.round(sums[k]! / area);
		}
		return { width, height, rgb };
	}
}

export function rectUnion(a: Rect | null, b: Rect | null): Rect | null {
	if (!a) return b;
	if (!b) return a;
	const x = Math.min(a.x, b.x);
	const y = Math.min(a.y, b.y);
	return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

export function rectsEqual(a: Rect, b: Rect): boolean {
	return a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
}

export function centre(r: Rect): { x: number; y: number } {
	return { x: Math.round(r.x + r.w / 2), y: Math.round(r.y + r.h / 2) };
}
