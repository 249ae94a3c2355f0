import type { Handle } from '@sveltejs/kit';

// The entry document is made at build time: it asks for the fonts next to the
// scripts and styles, so text is drawn in its own face from the first frame.
export const handle: Handle = ({ event, resolve }) =>
	resolve(event, { preload: ({ type }) => type === 'js' || type === 'css' || type === 'font' });
