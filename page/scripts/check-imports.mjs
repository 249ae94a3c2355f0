#!/usr/bin/env node
// The page's import rules, checked over its sources (page/src unless a folder
// is named). Each room's README.md says the same in words:
// - nothing climbs folders with '../': imports across folders go through $lib;
// - bridge/ imports no .svelte file and nothing from the rooms that show the
//   deck (deck, projects, account, settings, updates);
// - outside bridge/ no code reaches the transport or the worker, and none
//   opens a socket or a worker of its own: views go through the bridge client;
// - only host/ talks to the host's IPC object.
// Tests may stand in for the transport and the host (a fake transport handed
// to the client, a fake IPC object on window), so those two rules skip them.
// Prints one line per broken rule and exits with status 1 when there is any.

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = /\.(ts|js|mjs|svelte)$/;
const VIEW_ROOMS = ['deck', 'projects', 'account', 'settings', 'updates'];
const BRIDGE_INSIDES = ['bridge/transport', 'bridge/worker-transport'];

// Static imports and re-exports (also over several lines), and dynamic imports.
const IMPORT = /\b(?:import|export)\s+(?:type\s+)?(?:[\w$*{}\s,]+?\s+from\s+)?(['"])([^'"\n]+)\1|\bimport\s*\(\s*(['"])([^'"\n]+)\3/g;
const OWN_WORKER_OR_SOCKET = /\bnew\s+(?:Shared)?(?:Worker|WebSocket)\s*\(/g;
const IPC = /__veloranIpc|\bwebkit\s*\.\s*messageHandlers\b/g;

function sourcesBelow(folder) {
	return readdirSync(folder, { withFileTypes: true, recursive: true })
		.filter((entry) => entry.isFile() && SOURCE.test(entry.name))
		.map((entry) => join(entry.parentPath, entry.name))
		.sort();
}

const lineOf = (text, index) => text.slice(0, index).split('\n').length;
const slashed = (path) => path.split(sep).join('/');
const isTest = (path) => /\.test\.ts$/.test(path);

/** The module a specifier names, relative to lib/ ('bridge/protocol'), or null when it is outside lib/. */
function libPath(specifier, file, lib) {
	let target;
	if (specifier.startsWith('$lib/')) target = join(lib, specifier.slice('$lib/'.length));
	else if (specifier.startsWith('.')) target = resolve(dirname(file), specifier);
	else return null;
	const inLib = slashed(relative(lib, target));
	return inLib.startsWith('../') ? null : inLib.replace(/\.(ts|js)$/, '');
}

/** Every broken rule under `src` (a page's src folder), as { file, line, kind, rule }: `rule` is the sentence to print. */
export function checkImports(src) {
	const lib = join(src, 'lib');
	const found = [];
	for (const file of sourcesBelow(src)) {
		const text = readFileSync(file, 'utf8');
		const name = slashed(relative(src, file));
		const room = name.startsWith('lib/') ? name.split('/')[1] : null;
		const note = (index, kind, rule) => found.push({ file: name, line: lineOf(text, index), kind, rule });

		for (const match of text.matchAll(IMPORT)) {
			const specifier = match[2] ?? match[4];
			if (specifier.split('/').includes('..')) {
				note(match.index, 'climbs', `'${specifier}' climbs folders; import through $lib/... instead`);
				continue;
			}
			const target = libPath(specifier, file, lib);
			if (target === null) continue;
			const targetRoom = target.split('/')[0];
			// A component is named by its file; './x.svelte' may also name the module x.svelte.ts.
			const component = target.endsWith('.svelte') && existsSync(join(lib, target));
			if (room === 'bridge' && component) {
				note(match.index, 'bridge-imports-view', `bridge/ imports no .svelte file ('${specifier}')`);
			} else if (room === 'bridge' && VIEW_ROOMS.includes(targetRoom)) {
				note(match.index, 'bridge-imports-view', `bridge/ imports nothing from ${targetRoom}/ ('${specifier}')`);
			}
			const inside = BRIDGE_INSIDES.includes(target) || /\.worker$/.test(target);
			if (room !== 'bridge' && inside && !isTest(name)) {
				note(match.index, 'bridge-insides', `only bridge/ reaches the transport and the worker ('${specifier}'); use the bridge client`);
			}
		}
		if (room !== 'bridge' && !isTest(name)) {
			for (const match of text.matchAll(OWN_WORKER_OR_SOCKET)) {
				note(match.index, 'bridge-insides', `only bridge/ opens sockets and workers ('${match[0].trim()}'); use the bridge client`);
			}
		}
		if (room !== 'host' && !isTest(name) && !name.endsWith('.d.ts')) {
			for (const match of text.matchAll(IPC)) {
				note(match.index, 'ipc', `only host/ calls the host's IPC ('${match[0]}'); use $lib/host/...`);
			}
		}
	}
	return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
	const src = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'));
	const found = checkImports(src);
	for (const { file, line, rule } of found) console.error(`${file}:${line}: ${rule}`);
	if (found.length > 0) {
		console.error(`check-imports: ${found.length} import(s) break the page's rules (see the README.md of each room in src/lib)`);
		process.exit(1);
	}
}
