import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';

// Checks the entry document of the last page build. The host embeds that tree
// and serves it from its own origin, so every reference must be an absolute
// path inside it, and nothing may point at another host.
const buildDir = fileURLToPath(new URL('../build', import.meta.url));
const entryPath = join(buildDir, 'index.html');

describe('built entry document page/build/index.html', () => {
	let html = '';

	beforeEach((ctx) => {
		ctx.skip(!existsSync(entryPath), 'page/build is absent: run `npm run build -w page` first');
		html = readFileSync(entryPath, 'utf8');
	});

	it('carries the title and the brand icon', () => {
		expect(html).toContain('<title>Veloran — Flight Deck</title>');
		expect(html).toMatch(/<link\b[^>]*\brel="icon"[^>]*\bhref="\/favicon\.svg"/);
	});

	it('references only absolute paths that exist in the build', () => {
		const refs = [
			...[...html.matchAll(/\b(?:href|src)="([^"]*)"/g)].map((m) => m[1]),
			...[...html.matchAll(/\bimport\(\s*["']([^"']+)["']\s*\)/g)].map((m) => m[1])
		];
		expect(refs).toContain('/favicon.svg');
		expect(refs.some((ref) => ref.endsWith('.css'))).toBe(true);
		expect(refs.some((ref) => ref.endsWith('.js'))).toBe(true);
		for (const ref of refs) {
			expect(ref, 'absolute path').toMatch(/^\/[^/]/);
			const file = join(buildDir, decodeURIComponent(ref));
			expect(existsSync(file) && statSync(file).isFile(), `${ref} exists in page/build`).toBe(true);
		}
	});

	it('names no http(s) address', () => {
		expect(html).not.toMatch(/https?:\/\//i);
	});

	it('paints the background and the brand before any script, and fetches no font file of its own', () => {
		const splash = html.indexOf('id="boot-splash"');
		const firstScript = html.indexOf('<script');
		expect(splash).toBeGreaterThan(0);
		expect(splash).toBeLessThan(firstScript);
		expect(html.slice(splash, firstScript)).toMatch(/<svg\b[\s\S]*#7ad972[\s\S]*<\/svg>/);
		expect(html.slice(0, html.indexOf('</head>'))).toMatch(/<style>[\s\S]*background: #0a0d0a[\s\S]*<\/style>/);
		// The host offers the page's fonts as the system's; a browser gets
		// them with the fonts stylesheet, which the page loads only there.
		expect(html).not.toMatch(/<link\b[^>]*as="font"/);
		expect(html).not.toMatch(/\.woff2/);
	});
});
