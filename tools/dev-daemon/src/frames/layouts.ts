// The still part of each simulated screen: the sample app "Tidewater" as a
// native Android app, an iOS app, a Flutter app and a web page in a browser.
// `drawLayout` paints it once and returns where the live parts go.

import { Canvas, type Rect } from './raster.ts';
import { drawText, fitText, textWidth, textHeight } from './font.ts';

export type AppKind = 'android' | 'ios' | 'flutter' | 'web';

export interface Palette {
	accent: number;
	accentText: number;
	background: number;
	surface: number;
	text: number;
	muted: number;
	border: number;
	statusText: number;
	track: number;
	sweep: number;
	marker: number;
	toastBg: number;
	toastText: number;
	field: number;
}

export interface Layout {
	kind: AppKind;
	/** Font scale of body text. */
	scale: number;
	palette: Palette;
	/** Where the live clock is written, and on what background. */
	clock: { rect: Rect; align: 'left' | 'right'; color: number; background: number };
	/** The strip in which the activity bar moves. */
	track: Rect;
	/** Where the current route or address is written, and on what background. */
	route: { rect: Rect; color: number; background: number };
	/** The band above the bottom edge where the last action is announced. */
	toast: Rect;
	/** Text fields by label; typed text goes into the inner rectangle. */
	fields: Map<string, { rect: Rect; placeholder: string; secret: boolean }>;
	/** Things the agent can tap, by label. */
	elements: Map<string, Rect>;
	/** The scrolling list, where swipes happen. */
	list: Rect;
}

const PALETTES: Record<AppKind, Palette> = {
	android: {
		accent: 0x00796b,
		accentText: 0xffffff,
		background: 0xf3f6f5,
		surface: 0xffffff,
		text: 0x1f2524,
		muted: 0x6b7674,
		border: 0xc9d3d1,
		statusText: 0xffffff,
		track: 0xb2dfdb,
		sweep: 0x004d40,
		marker: 0xe91e63,
		toastBg: 0x263238,
		toastText: 0xffffff,
		field: 0xffffff
	},
	flutter: {
		accent: 0x6750a4,
		accentText: 0xffffff,
		background: 0xfef7ff,
		surface: 0xf3edf7,
		text: 0x1d1b20,
		muted: 0x79747e,
		border: 0xcac4d0,
		statusText: 0xffffff,
		track: 0xe8def8,
		sweep: 0x4f378b,
		marker: 0xff6d00,
		toastBg: 0x322f35,
		toastText: 0xf5eff7,
		field: 0xffffff
	},
	ios: {
		accent: 0x007aff,
		accentText: 0xffffff,
		background: 0xf2f2f7,
		surface: 0xffffff,
		text: 0x000000,
		muted: 0x8e8e93,
		border: 0xd1d1d6,
		statusText: 0x000000,
		track: 0xe5e5ea,
		sweep: 0x007aff,
		marker: 0xff2d55,
		toastBg: 0x1c1c1e,
		toastText: 0xffffff,
		field: 0xffffff
	},
	web: {
		accent: 0x0b57d0,
		accentText: 0xffffff,
		background: 0xffffff,
		surface: 0xf1f4f9,
		text: 0x1b1c1f,
		muted: 0x5f6368,
		border: 0xdadce0,
		statusText: 0xc4c7c5,
		track: 0xd3e3fd,
		sweep: 0x0b57d0,
		marker: 0xd93025,
		toastBg: 0x202124,
		toastText: 0xe8eaed,
		field: 0xffffff
	}
};

/** Body text scale of a phone screen: as large as the width allows while the sign-in form and two notes fit the height. */
export function phoneScale(width: number, height: number): number {
	const tall = width <= height;
	return Math.max(1, Math.min(Math.round(Math.min(width, height) / 200), Math.floor(height / (tall ? 333 : 250))));
}

export function browserScale(width: number, height: number): number {
	return Math.max(1, Math.round(Math.min(width, height) / 240));
}

export function drawLayout(kind: AppKind, canvas: Canvas): Layout {
	return kind === 'web' ? drawBrowser(canvas) : drawPhone(kind, canvas);
}

function centredText(c: Canvas, rect: Rect, text: string, scale: number, color: number): void {
	const t = fitText(text, scale, rect.w);
	drawText(
		c,
		Math.round(rect.x + (rect.w - textWidth(t, scale)) / 2),
		Math.round(rect.y + (rect.h - textHeight(scale)) / 2),
		t,
		scale,
		color
	);
}

function field(
	c: Canvas,
	p: Palette,
	rect: Rect,
	radius: number,
	border: number
): void {
	c.fillRoundRect(rect.x, rect.y, rect.w, rect.h, radius, p.border);
	c.fillRoundRect(rect.x + border, rect.y + border, rect.w - 2 * border, rect.h - 2 * border, Math.max(0, radius - border), p.field);
}

function debugBannerWidth(s: number): number {
	return textWidth('DEBUG', s) + 6 * s;
}

function drawPhone(kind: Exclude<AppKind, 'web'>, c: Canvas): Layout {
	const p = PALETTES[kind];
	const w = c.width;
	const h = c.height;
	const s = phoneScale(w, h);
	const pad = 12 * s;
	// Held sideways, the notes go into a column of their own to the right of the form.
	const landscape = w > h;
	const colW = landscape ? Math.round(w / 2) - pad - Math.round(pad / 2) : w - 2 * pad;
	const ios = kind === 'ios';
	c.fillRect(0, 0, w, h, p.background);

	// Status bar.
	const statusH = Math.max(11 * s, Math.round(h * 0.035));
	const statusBg = ios ? p.background : p.sweep;
	c.fillRect(0, 0, w, statusH, statusBg);
	const textY = Math.round((statusH - textHeight(s)) / 2);
	const clockW = textWidth('00:00:00', s);
	const clockRect: Rect = ios
		? { x: pad, y: textY, w: clockW, h: textHeight(s) }
		: { x: w - pad - clockW, y: textY, w: clockW, h: textHeight(s) };
	// Signal bars and battery on the side opposite the clock.
	const iconsX = ios ? w - pad - 22 * s : pad;
	for (let i = 0; i < 4; i++) {
		const bh = (i + 1) * 1.5 * s;
		c.fillRect(iconsX + i * 3 * s, textY + textHeight(s) - bh, 2 * s, bh, p.statusText);
	}
	c.strokeRect(iconsX + 13 * s, textY, 9 * s, textHeight(s), Math.max(1, Math.floor(s / 2)), p.statusText);
	c.fillRect(iconsX + 14 * s, textY + s, 6 * s, textHeight(s) - 2 * s, p.statusText);

	// App bar.
	let y = statusH;
	let routeRect: Rect;
	let routeColor: number;
	let routeBg: number;
	if (ios) {
		const barH = 16 * s;
		c.fillRect(0, y, w, barH, 0xf9f9f9);
		drawText(c, pad, y + Math.round((barH - textHeight(s)) / 2), '< NOTES', s, p.accent);
		routeRect = { x: Math.round(w / 2), y: y + Math.round((barH - textHeight(s)) / 2), w: Math.round(w / 2) - pad, h: textHeight(s) };
		routeColor = p.muted;
		routeBg = 0xf9f9f9;
		y += barH;
		c.fillRect(0, y, w, 1, p.border);
		y += 6 * s;
		drawText(c, pad, y, 'Sign in', 2 * s, p.text);
		y += textHeight(2 * s) + 6 * s;
	} else {
		const barH = 28 * s;
		c.fillRect(0, y, w, barH, p.accent);
		drawText(c, pad, y + Math.round((barH - textHeight(s + 1)) / 2), 'TIDEWATER', s + 1, p.accentText);
		const routeX = pad + textWidth('TIDEWATER', s + 1) + 8 * s;
		// Flutter's debug banner takes the top-right corner.
		const routeEnd = kind === 'flutter' ? w - debugBannerWidth(s) - 2 * s : w - pad;
		routeRect = { x: routeX, y: y + Math.round((barH - textHeight(s)) / 2), w: routeEnd - routeX, h: textHeight(s) };
		routeColor = p.track;
		routeBg = p.accent;
		y += barH;
	}
	const track: Rect = { x: 0, y, w, h: Math.max(2, s + 1) };
	c.fillRect(track.x, track.y, track.w, track.h, p.track);
	y += track.h + 10 * s;

	if (kind === 'flutter') {
		// The debug banner across the top-right corner.
		const bw = debugBannerWidth(s);
		c.fillRect(w - bw, statusH, bw, textHeight(s) + 4 * s, 0xb71c1c);
		drawText(c, w - bw + 3 * s, statusH + 2 * s, 'DEBUG', s, 0xffffff);
	}

	// Sign-in form.
	const contentTop = y;
	drawText(c, pad, y, 'Welcome back', s + 1, p.text);
	y += textHeight(s + 1) + 4 * s;
	drawText(c, pad, y, fitText('Sign in to sync your notes', s, colW), s, p.muted);
	y += textHeight(s) + 10 * s;

	const fields = new Map<string, { rect: Rect; placeholder: string; secret: boolean }>();
	const elements = new Map<string, Rect>();
	const fieldH = 22 * s;
	const radius = ios ? 5 * s : kind === 'flutter' ? 8 * s : 3 * s;
	for (const [label, placeholder, secret] of [
		['Email', 'you@example.com', false],
		['Password', 'password', true]
	] as const) {
		drawText(c, pad, y, label.toUpperCase(), s, p.muted);
		y += textHeight(s) + 3 * s;
		const rect = { x: pad, y, w: colW, h: fieldH };
		field(c, p, rect, radius, Math.max(1, Math.floor(s / 2)));
		fields.set(label, { rect, placeholder, secret });
		elements.set(label, rect);
		y += fieldH + 8 * s;
	}
	const button: Rect = { x: pad, y, w: colW, h: fieldH };
	c.fillRoundRect(button.x, button.y, button.w, button.h, kind === 'flutter' ? fieldH / 2 : radius, p.accent);
	centredText(c, button, 'SIGN IN', s, p.accentText);
	elements.set('Sign in', button);
	y += fieldH + 8 * s;
	const create: Rect = { x: pad, y, w: textWidth('Create account', s), h: textHeight(s) };
	drawText(c, create.x, create.y, 'Create account', s, p.accent);
	elements.set('Create account', create);
	y += textHeight(s) + 14 * s;

	// Bottom: navigation bar or home indicator, and the toast band above it.
	const navH = ios ? 10 * s : 16 * s;
	const navTop = h - navH;
	if (ios) {
		c.fillRoundRect(Math.round(w / 3), navTop + Math.round(navH / 2), Math.round(w / 3), Math.max(2, 2 * s), s, 0x000000);
	} else {
		c.fillRect(0, navTop, w, navH, 0x111111);
		const cy = navTop + navH / 2;
		drawText(c, Math.round(w / 4) - 2 * s, Math.round(cy - textHeight(s) / 2), '<', s, 0xdddddd);
		c.ring(w / 2, cy, 4 * s, Math.max(1, Math.floor(s / 2)), 0xdddddd);
		c.strokeRect(Math.round((3 * w) / 4) - 3 * s, Math.round(cy - 3 * s), 6 * s, 6 * s, Math.max(1, Math.floor(s / 2)), 0xdddddd);
	}
	const toastH = textHeight(s) + 10 * s;
	const toast: Rect = { x: pad, y: navTop - toastH - 8 * s, w: w - 2 * pad, h: toastH };

	// Recent notes, as many as fit above the toast band.
	const listX = landscape ? w - pad - colW : pad;
	if (landscape) y = contentTop;
	drawText(c, listX, y, 'RECENT NOTES', s, p.muted);
	y += textHeight(s) + 5 * s;
	const listTop = y;
	const cardH = 30 * s;
	const notes = [
		['Harbour inspection', 'Tue · 3 photos'],
		['Tide tables for May', 'Mon · shared'],
		['Crew rota', 'Sun · 2 comments'],
		['Fuel log', 'Sat · synced'],
		['Mooring list', 'Fri · draft'],
		['Radio checks', 'Thu · 1 photo']
	] as const;
	const avatarColours = [0xef6c00, 0x2e7d32, 0x1565c0, 0x6a1b9a, 0xc62828, 0x00838f];
	for (let i = 0; i < notes.length && y + cardH <= toast.y - 4 * s; i++) {
		const [title, sub] = notes[i]!;
		c.fillRoundRect(listX, y, colW, cardH, ios ? 6 * s : 4 * s, p.surface);
		const r = 9 * s;
		c.fillCircle(listX + 6 * s + r, y + cardH / 2, r, avatarColours[i]!);
		drawText(c, listX + 6 * s + r - 2 * s, Math.round(y + cardH / 2 - textHeight(s) / 2), title[0]!, s, 0xffffff);
		const tx = listX + 12 * s + 2 * r;
		drawText(c, tx, y + 6 * s, fitText(title, s, listX + colW - tx - 4 * s), s, p.text);
		drawText(c, tx, y + 8 * s + textHeight(s), fitText(sub, s, listX + colW - tx - 4 * s), s, p.muted);
		elements.set(`Note: ${title}`, { x: listX, y, w: colW, h: cardH });
		y += cardH + 5 * s;
	}
	const list: Rect = { x: listX, y: listTop, w: colW, h: Math.max(cardH, toast.y - listTop) };
	elements.set('Recent notes', list);

	return {
		kind,
		scale: s,
		palette: p,
		clock: { rect: clockRect, align: ios ? 'left' : 'right', color: p.statusText, background: statusBg },
		track,
		route: { rect: routeRect, color: routeColor, background: routeBg },
		toast,
		fields,
		elements,
		list
	};
}

function drawBrowser(c: Canvas): Layout {
	const p = PALETTES.web;
	const w = c.width;
	const h = c.height;
	const s = browserScale(w, h);
	const pad = 16 * s;
	c.fillRect(0, 0, w, h, p.background);

	// Tab strip with one tab; the clock sits at its right end.
	const tabH = 12 * s;
	c.fillRect(0, 0, w, tabH, 0x202124);
	const tabW = Math.min(Math.round(w / 3), 120 * s);
	c.fillRoundRect(4 * s, 2 * s, tabW, tabH, 3 * s, 0x35363a);
	drawText(c, 8 * s, Math.round((tabH - textHeight(s)) / 2) + s, fitText('Tidewater · Sign in', s, tabW - 8 * s), s, 0xe8eaed);
	const clockW = textWidth('00:00:00', s);
	const clockRect: Rect = { x: w - pad - clockW, y: Math.round((tabH - textHeight(s)) / 2), w: clockW, h: textHeight(s) };

	// Toolbar with the address bar.
	const barH = 16 * s;
	c.fillRect(0, tabH, w, barH, 0x35363a);
	const iconY = tabH + Math.round((barH - textHeight(s)) / 2);
	drawText(c, 6 * s, iconY, '<', s, 0xc4c7c5);
	drawText(c, 14 * s, iconY, '>', s, 0x80868b);
	c.ring(26 * s, tabH + barH / 2, 3.5 * s, Math.max(1, Math.floor(s / 2)), 0xc4c7c5);
	const address: Rect = { x: 34 * s, y: tabH + 2 * s, w: w - 40 * s, h: barH - 4 * s };
	c.fillRoundRect(address.x, address.y, address.w, address.h, address.h / 2, 0x202124);
	const routeRect: Rect = { x: address.x + 6 * s, y: iconY, w: address.w - 12 * s, h: textHeight(s) };

	let y = tabH + barH;
	const track: Rect = { x: 0, y, w, h: Math.max(2, s) };
	c.fillRect(track.x, track.y, track.w, track.h, p.track);
	y += track.h;

	// Site header.
	const headH = 20 * s;
	c.fillRect(0, y, w, headH, p.background);
	c.fillRect(0, y + headH - 1, w, 1, p.border);
	const ly = y + Math.round((headH - textHeight(s + 1)) / 2);
	c.fillRoundRect(pad, ly - s, textHeight(s + 1) + 2 * s, textHeight(s + 1) + 2 * s, 2 * s, p.accent);
	drawText(c, pad + textHeight(s + 1) + 6 * s, ly, 'TIDEWATER', s + 1, p.text);
	const elements = new Map<string, Rect>();
	const signW = textWidth('Sign in', s) + 10 * s;
	const signIn: Rect = { x: w - pad - signW, y: y + 4 * s, w: signW, h: headH - 8 * s };
	c.fillRoundRect(signIn.x, signIn.y, signIn.w, signIn.h, 3 * s, p.accent);
	centredText(c, signIn, 'Sign in', s, p.accentText);
	elements.set('Sign in', signIn);
	let lx = signIn.x - 10 * s;
	for (const link of ['Pricing', 'Docs']) {
		lx -= textWidth(link, s);
		const r = { x: lx, y: y + Math.round((headH - textHeight(s)) / 2), w: textWidth(link, s), h: textHeight(s) };
		drawText(c, r.x, r.y, link, s, p.muted);
		elements.set(link, r);
		lx -= 10 * s;
	}
	y += headH + 14 * s;

	// Hero with the e-mail form.
	const heroScale = Math.max(2, 2 * s);
	drawText(c, pad, y, fitText('Ship calmer releases', heroScale, w - 2 * pad), heroScale, p.text);
	y += textHeight(heroScale) + 6 * s;
	drawText(c, pad, y, fitText('Notes, tides and crews in one place.', s, w - 2 * pad), s, p.muted);
	y += textHeight(s) + 10 * s;
	const fields = new Map<string, { rect: Rect; placeholder: string; secret: boolean }>();
	const formW = Math.min(w - 2 * pad, 220 * s);
	const emailRect: Rect = { x: pad, y, w: Math.round(formW * 0.66), h: 18 * s };
	field(c, p, emailRect, 3 * s, Math.max(1, Math.floor(s / 2)));
	fields.set('Email', { rect: emailRect, placeholder: 'you@example.com', secret: false });
	elements.set('Email', emailRect);
	const go: Rect = { x: emailRect.x + emailRect.w + 4 * s, y, w: formW - emailRect.w - 4 * s, h: 18 * s };
	c.fillRoundRect(go.x, go.y, go.w, go.h, 3 * s, p.accent);
	centredText(c, go, 'Get started', s, p.accentText);
	elements.set('Get started', go);
	y += go.h + 16 * s;

	// Feature cards.
	const toastH = textHeight(s) + 10 * s;
	const toast: Rect = { x: pad, y: h - toastH - 8 * s, w: Math.min(w - 2 * pad, 200 * s), h: toastH };
	const cards = [
		['Offline first', 'Every note syncs when you are back'],
		['Shared crews', 'Invite your team in a tap'],
		['Tide aware', 'Plans that follow the water']
	] as const;
	const gap = 8 * s;
	const cardW = Math.floor((w - 2 * pad - gap * (cards.length - 1)) / cards.length);
	const cardH = Math.min(50 * s, toast.y - y - 8 * s);
	const listTop = y;
	if (cardH > 20 * s) {
		cards.forEach(([title, sub], i) => {
			const x = pad + i * (cardW + gap);
			c.fillRoundRect(x, y, cardW, cardH, 4 * s, p.surface);
			c.fillRoundRect(x + 6 * s, y + 6 * s, 10 * s, 10 * s, 2 * s, [0x0b57d0, 0x188038, 0xe37400][i]!);
			drawText(c, x + 6 * s, y + 20 * s, fitText(title, s, cardW - 12 * s), s, p.text);
			drawText(c, x + 6 * s, y + 22 * s + textHeight(s), fitText(sub, s, cardW - 12 * s), s, p.muted);
			elements.set(`Card: ${title}`, { x, y, w: cardW, h: cardH });
		});
		y += cardH;
	}
	const list: Rect = { x: pad, y: listTop, w: w - 2 * pad, h: Math.max(20 * s, toast.y - listTop) };
	elements.set('Page', list);

	return {
		kind: 'web',
		scale: s,
		palette: p,
		clock: { rect: clockRect, align: 'right', color: p.statusText, background: 0x202124 },
		track,
		route: { rect: routeRect, color: 0xe8eaed, background: 0x202124 },
		toast,
		fields,
		elements,
		list
	};
}
