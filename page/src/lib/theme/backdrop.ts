// The window's backdrop (a 44 px green grid fading away from the top, a
// green glow from above and a darkening towards the bottom) painted once
// into a canvas. Where the engine draws in software, redrawing any part of
// the window repaints what lies beneath it, and copying a finished picture
// costs a fraction of working out three radial gradients and a grid again.
// The CSS layers in global.css draw the same picture everywhere else.

const GRID = 44;
const LINE = 'rgba(101, 206, 101, 0.036)';
const PAGE = 'rgb(10, 13, 10)';

/**
 * Fills an elliptical radial gradient centred at (cx, cy) with radii rx, ry,
 * whose stops are fractions of the way from the centre to the ellipse.
 */
function ellipse(
	ctx: CanvasRenderingContext2D,
	width: number,
	height: number,
	[cx, cy, rx, ry]: [number, number, number, number],
	stops: [number, string][]
): void {
	ctx.save();
	ctx.translate(cx, cy);
	ctx.scale(1, ry / rx);
	const gradient = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
	for (const [at, colour] of stops) gradient.addColorStop(at, colour);
	ctx.fillStyle = gradient;
	// The rectangle in the scaled space that covers the whole canvas.
	ctx.fillRect(-cx, -cy * (rx / ry), width, height * (rx / ry));
	ctx.restore();
}

/** Paints the backdrop for a window of `width` × `height` CSS pixels at `ratio` device pixels each. */
export function paintBackdrop(canvas: HTMLCanvasElement, width: number, height: number, ratio: number): void {
	canvas.width = Math.max(1, Math.round(width * ratio));
	canvas.height = Math.max(1, Math.round(height * ratio));
	const ctx = canvas.getContext('2d');
	if (ctx === null) return;
	ctx.scale(ratio, ratio);

	// The grid, then the page colour over it, growing from clear to solid
	// away from the top edge.
	ctx.fillStyle = LINE;
	for (let x = 0; x < width; x += GRID) ctx.fillRect(x, 0, 1, height);
	for (let y = 0; y < height; y += GRID) ctx.fillRect(0, y, width, 1);
	ellipse(ctx, width, height, [width / 2, 0, width * 1.2, height * 0.9], [
		[0.35, 'rgba(10, 13, 10, 0)'],
		[0.8, PAGE]
	]);

	// The glow from above and the darkening towards the bottom.
	ellipse(ctx, width, height, [width / 2, height * -0.1, 1100, 520], [
		[0, 'rgba(101, 206, 101, 0.07)'],
		[0.6, 'rgba(101, 206, 101, 0)']
	]);
	ellipse(ctx, width, height, [width / 2, height * 1.2, width, height], [
		[0, 'rgba(0, 0, 0, 0.5)'],
		[0.6, 'rgba(0, 0, 0, 0)']
	]);
}
