import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkImports } from './check-imports.mjs';

// A small page whose files keep the rules except where a comment says
// "Planted"; each planted break must be found, and nothing else.
const fixture = join(import.meta.dirname, 'check-imports-fixture', 'src');
const script = join(import.meta.dirname, 'check-imports.mjs');

describe('check-imports', () => {
	it('finds every planted break, and only those', () => {
		const found = checkImports(fixture).map(({ file, line, kind }) => `${file}:${line} ${kind}`);
		expect(found).toEqual([
			'lib/bridge/tile-names.ts:2 bridge-imports-view',
			'lib/bridge/tile-names.ts:3 bridge-imports-view',
			'lib/deck/chat/chat-worker.ts:3 bridge-insides',
			'lib/deck/chat/chat-worker.ts:4 bridge-insides',
			'lib/deck/sessions/Peek.svelte:3 bridge-insides',
			'lib/deck/sessions/Peek.svelte:4 climbs',
			'lib/deck/sessions/Peek.svelte:7 bridge-insides',
			'lib/settings/Panel.svelte:3 ipc',
			'routes/+page.svelte:3 climbs'
		]);
	});

	it('fails with one line per break and a closing count', () => {
		const run = spawnSync(process.execPath, [script, fixture], { encoding: 'utf8' });
		expect(run.status).toBe(1);
		const lines = run.stderr.trim().split('\n');
		expect(lines).toContain("lib/settings/Panel.svelte:3: only host/ calls the host's IPC ('__veloranIpc'); use $lib/host/...");
		expect(lines).toContain("lib/deck/sessions/Peek.svelte:4: '../../bridge/protocol' climbs folders; import through $lib/... instead");
		expect(lines.at(-1)).toMatch(/^check-imports: 9 import\(s\) break the page's rules/);
	});
});
