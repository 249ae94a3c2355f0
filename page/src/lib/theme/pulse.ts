// The theme's pulse (the .pulsing class of global.css) on an element while
// it should pulse and while the window shows any of it. A dot scrolled out
// of its strip, or clipped away by a tile too narrow to show it, would still
// make the engine repaint the whole column around it at every beat, where
// the page is drawn in software.

type Seen = (seen: boolean) => void;

let observer: IntersectionObserver | null | undefined;
const watchers = new WeakMap<Element, Seen>();

function shared(): IntersectionObserver | null {
	if (observer === undefined) {
		observer =
			typeof IntersectionObserver === 'undefined'
				? null
				: new IntersectionObserver((entries) => {
						for (const entry of entries) watchers.get(entry.target)?.(entry.intersectionRatio > 0);
					});
	}
	return observer;
}

/** A Svelte action: `use:pulseWhileSeen={live}`. */
export function pulseWhileSeen(node: Element, on = true) {
	const watch = shared();
	// Without an observer (outside a browser) everything counts as seen.
	let seen = watch === null;
	const apply = () => node.classList.toggle('pulsing', on && seen);
	watchers.set(node, (now) => {
		seen = now;
		apply();
	});
	watch?.observe(node);
	apply();
	return {
		update(next: boolean) {
			on = next;
			apply();
		},
		destroy() {
			watch?.unobserve(node);
			watchers.delete(node);
		}
	};
}
