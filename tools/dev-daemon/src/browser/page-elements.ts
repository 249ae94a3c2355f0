// What a browser device's page offers to act on: the visible elements one
// can click or type into, with a label a person would use and their box in
// viewport pixels.

export interface PageElement {
	label: string;
	/** "button", "a", "input[type=search]", … */
	role: string;
	/** Text fields take typed text. */
	editable: boolean;
	/** Password fields: what is typed is not shown. */
	secret: boolean;
	x: number;
	y: number;
	w: number;
	h: number;
}

// Plain JavaScript, sent as text: a function compiled here could carry
// helpers of the compiler that the page does not have.
export const READ_ELEMENTS = `(() => {
	const out = [];
	const seen = new Set();
	const query = 'a[href], button, input:not([type=hidden]), select, textarea, [role="button"], [role="link"]';
	for (const el of document.querySelectorAll(query)) {
		const r = el.getBoundingClientRect();
		if (r.width < 1 || r.height < 1 || r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) continue;
		const style = getComputedStyle(el);
		if (style.visibility === 'hidden' || style.display === 'none' || el.disabled) continue;
		const tag = el.tagName.toLowerCase();
		const type = tag === 'input' ? (el.getAttribute('type') || 'text').toLowerCase() : '';
		const editable = tag === 'textarea' || (tag === 'input' && ['text', 'search', 'email', 'password', 'url', 'tel', 'number'].includes(type));
		const raw = el.getAttribute('aria-label') || el.innerText || el.getAttribute('placeholder') || el.getAttribute('name') || el.getAttribute('title') || tag;
		let label = String(raw).trim().replace(/\\s+/g, ' ').slice(0, 80);
		// Two elements of one label are told apart by their order.
		for (let n = 2; seen.has(label); n++) label = label.replace(/ #\\d+$/, '') + ' #' + n;
		seen.add(label);
		out.push({ label, role: type ? tag + '[type=' + type + ']' : tag, editable, secret: type === 'password',
			x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) });
		if (out.length >= 200) break;
	}
	return out;
})()`;

/** The element's centre, where a click lands. */
export function centre(e: PageElement): { x: number; y: number } {
	return { x: Math.round(e.x + e.w / 2), y: Math.round(e.y + e.h / 2) };
}
