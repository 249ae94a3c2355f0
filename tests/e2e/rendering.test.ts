// The rendering policy the host picks at start: said on standard error,
// applied to the web view, and the page shows either way.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { Cockpit, prepareInstall } from './lib/cockpit.ts';
import { waitFor } from './lib/processes.ts';
import { webProcessesOf } from './lib/web-processes.ts';
import { waitForText } from './lib/sign-in.ts';

const threadNames = (pid: number) =>
	readdirSync(`/proc/${pid}/task`).map((task) => readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim());

/** Whether the cockpit's web process runs WebKit's compositor thread, which only accelerated compositing starts. */
function composites(cockpit: Cockpit): boolean {
	const [webProcess, ...others] = webProcessesOf(cockpit.pid);
	expect(others).toEqual([]);
	return threadNames(webProcess).some((name) => name.endsWith('Compositor'));
}

// Without /dev/dri Mesa offers only its software device; with one, either
// answer can be right, depending on the driver.
const detectedLine = existsSync('/dev/dri')
	? /^\[cockpit\] rendering: (cpu \(software GL renderer\)|gpu \(hardware GL renderer\))$/
	: /^\[cockpit\] rendering: cpu \(software GL renderer\)$/;

const cases = [
	{ setting: 'VELORAN_RENDERING=gpu', shot: 'rendering-gpu', env: { VELORAN_RENDERING: 'gpu' }, line: /^\[cockpit\] rendering: gpu \(VELORAN_RENDERING=gpu\)$/ },
	{ setting: 'VELORAN_RENDERING=cpu', shot: 'rendering-cpu', env: { VELORAN_RENDERING: 'cpu' }, line: /^\[cockpit\] rendering: cpu \(VELORAN_RENDERING=cpu\)$/ },
	{ setting: 'no variable', shot: 'rendering-detected', env: { VELORAN_RENDERING: undefined, LIBGL_ALWAYS_SOFTWARE: undefined }, line: detectedLine }
];

describe('the rendering policy', () => {
	test.each(cases)('with $setting: one line says the choice, the view renders that way and shows the page', async ({ env, line, shot }) => {
		const cockpit = await Cockpit.launch(prepareInstall(), { env });
		try {
			await waitForText(cockpit, 'Sign in with');
			expect(await cockpit.session.title()).toBe('Veloran — Flight Deck');
			await cockpit.saveScreenshot(shot);

			const said = cockpit.stderr().split('\n').filter((l) => l.includes('rendering') || l.includes('VELORAN_RENDERING'));
			expect(said).toHaveLength(1);
			expect(said[0]).toMatch(line);
			const gpu = said[0].startsWith('[cockpit] rendering: gpu');
			await waitFor(`the web process to ${gpu ? '' : 'not '}composite`, () => (composites(cockpit) === gpu ? true : undefined));
			// The page learns it too, to pace its motion.
			expect(await cockpit.session.execute<string>('return document.documentElement.dataset.rendering;')).toBe(gpu ? 'gpu' : 'cpu');
			// Drawn in software, the backdrop is one picture the size of the window
			// instead of the CSS layers.
			const backdrop = await cockpit.session.execute<{ canvas: boolean; fits: boolean; layer: string }>(
				`const canvas = document.querySelector('canvas.backdrop');
				 const ratio = window.devicePixelRatio || 1;
				 return { canvas: canvas !== null,
				          fits: canvas !== null && canvas.width === Math.round(innerWidth * ratio) && canvas.height === Math.round(innerHeight * ratio),
				          layer: getComputedStyle(document.body, '::before').display };`
			);
			expect(backdrop).toEqual(gpu ? { canvas: false, fits: false, layer: 'block' } : { canvas: true, fits: true, layer: 'none' });
		} finally {
			await cockpit.dispose();
		}
	});
});
