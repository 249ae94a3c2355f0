import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';

// Checks the fonts of the last page build: the page carries its three families
// itself, latin subset only, and its stylesheet names them exactly as the font
// tokens do, so that nothing is fetched from elsewhere and no other subset
// swells the embedded assets.
const buildDir = fileURLToPath(new URL('../../../build', import.meta.url));
const assetsDir = join(buildDir, '_app/immutable/assets');
const require = createRequire(import.meta.url);

const families = [
	{ family: 'Space Grotesk', token: '--font-display', file: 'space-grotesk-latin-wght-normal' },
	{ family: 'JetBrains Mono', token: '--font-mono', file: 'jetbrains-mono-latin-wght-normal' },
	{ family: 'Inter', token: '--font-body', file: 'inter-latin-wght-normal' }
];

function packageFile(file: string): string {
	const pkg = file.replace(/-latin-wght-normal$/, '');
	return require.resolve(`@fontsource-variable/${pkg}/files/${file}.woff2`);
}

describe('fonts of the page build', () => {
	let css = '';

	beforeEach((ctx) => {
		ctx.skip(!existsSync(assetsDir), 'page/build is absent: run `npm run build -w page` first');
		css = readdirSync(assetsDir)
			.filter((name) => name.endsWith('.css'))
			.map((name) => readFileSync(join(assetsDir, name), 'utf8'))
			.join('\n');
	});

	it('holds the three latin variable files and no other font file', () => {
		const fonts = readdirSync(assetsDir).filter((name) => /\.(woff2?|ttf|otf|eot)$/.test(name));
		expect(fonts.map((name) => name.replace(/\.[^.]+\.woff2$/, '')).sort()).toEqual(
			families.map((f) => f.file).sort()
		);
		for (const { file } of families) {
			const built = fonts.find((name) => name.startsWith(`${file}.`)) ?? '';
			expect(readFileSync(join(assetsDir, built)).equals(readFileSync(packageFile(file)))).toBe(true);
		}
	});

	it('declares each family under the name its token starts with, swapping in when loaded', () => {
		const all = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => m[1]);
		// Each family also gets the small symbol face, for its few code points only.
		const symbols = all.filter((f) => /unicode-range:\s*U\+FF0B/i.test(f));
		const faces = all.filter((f) => !symbols.includes(f));
		expect(faces).toHaveLength(families.length);
		expect(symbols).toHaveLength(families.length);
		for (const { family, token, file } of families) {
			const stack = new RegExp(`${token}:\\s*"${family}",`);
			expect(css, `${token} starts with "${family}"`).toMatch(stack);
			const face = faces.find((f) => f.includes(`/${file}.`)) ?? '';
			expect(face).toMatch(new RegExp(`font-family:\\s*"?${family}"?;`));
			expect(face).toMatch(/font-display:\s*swap/);
			expect(face).toMatch(new RegExp(`url\\(/_app/immutable/assets/${file}\\.[\\w-]+\\.woff2\\)`));
			expect(symbols.some((f) => new RegExp(`font-family:\\s*"?${family}"?;`).test(f))).toBe(true);
		}
		expect(css).not.toMatch(/https?:\/\//);
	});
});
