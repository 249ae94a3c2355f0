// Rules of the person's projects that need no runes: the record, the palette,
// ids, how a stored list is read back and repaired, and the path list edits.
// The store wires them to its fields and to local storage.

import { DEFAULT_BRIDGE_URL } from '$lib/bridge/protocol';

/** A named bridge address with the files and folders the agent gets as scope. */
export interface Project {
	/** Unique within the list; derived from the name when the project is added. */
	readonly id: string;
	readonly name: string;
	/** WebSocket address of the project's daemon bridge. */
	readonly bridgeUrl: string;
	/** CSS colour of the project's swatch. */
	readonly color: string;
	/** Linked paths, each once, in the order linked. Absent in some stored records: read it with `pathsOf`. */
	readonly paths?: readonly string[];
	/** Members written by other versions travel along unread. */
	readonly [member: string]: unknown;
}

/** The list and the active project's id, as kept in local storage. */
export interface StoredProjects {
	readonly list: readonly Project[];
	readonly activeId: string;
}

export const STORAGE_KEY = 'veloran.projects.v1';

export const PALETTE = ['#1fb97a', '#45c4f0', '#e6ad34', '#a78bfa', '#ff7a90', '#5eead4'] as const;

export const DEFAULT_PROJECT: Project = {
	id: 'local',
	name: 'Local',
	bridgeUrl: DEFAULT_BRIDGE_URL,
	color: PALETTE[0],
	paths: []
};

/** The name a project gets when it is added without one. */
const FALLBACK_NAME = 'Project';

/** The swatch colour of the project added when the list holds `count` projects. */
export function paletteColor(count: number): string {
	return PALETTE[count % PALETTE.length];
}

/** The name in lower case with every run of characters other than a-z and 0-9 turned into one "-". */
export function slugOf(name: string): string {
	return name.toLowerCase().replace(/[^a-z0-9]+/g, '-');
}

/**
 * The id of a project named `name` added when the list holds `count` projects:
 * the slug, "-" and the count. After a removal the count can repeat one already
 * used, so it keeps rising until the id is free; ids never clash.
 */
export function projectId(name: string, count: number, taken: ReadonlySet<string>): string {
	const slug = slugOf(name);
	let n = count;
	while (taken.has(`${slug}-${n}`)) n += 1;
	return `${slug}-${n}`;
}

/** `id` itself when it is free, or else the first free `id`-2, `id`-3, … */
export function freeId(id: string, taken: ReadonlySet<string>): string {
	if (!taken.has(id)) return id;
	let n = 2;
	while (taken.has(`${id}-${n}`)) n += 1;
	return `${id}-${n}`;
}

/** The project that `add` appends to `list`. */
export function newProject(name: string, bridgeUrl: string, list: readonly Project[]): Project {
	const count = list.length;
	const cleanName = name.trim() || FALLBACK_NAME;
	return {
		id: projectId(cleanName, count, new Set(list.map((p) => p.id))),
		name: cleanName,
		bridgeUrl: bridgeUrl.trim() || DEFAULT_BRIDGE_URL,
		color: paletteColor(count),
		paths: []
	};
}

/** Earlier builds started the daemon on 7879; such addresses now point at 7878. */
export function migrateBridgeUrl(bridgeUrl: unknown): string {
	if (typeof bridgeUrl !== 'string') return DEFAULT_BRIDGE_URL;
	return bridgeUrl.replace('127.0.0.1:7879', '127.0.0.1:7878');
}

/** A project's linked paths; a record without any counts as empty. */
export function pathsOf(project: Project): readonly string[] {
	return project.paths ?? [];
}

/** `paths` with `path` appended unless it is already there. */
export function withPath(paths: readonly string[], path: string): readonly string[] {
	return paths.includes(path) ? paths : [...paths, path];
}

/** `paths` without any entry equal to `path`. */
export function withoutPath(paths: readonly string[], path: string): readonly string[] {
	return paths.filter((p) => p !== path);
}

/** `activeId` when a project of the list has it, or else the first project's id. */
export function activeIdIn(list: readonly Project[], activeId: unknown): string {
	return list.some((p) => p.id === activeId) ? (activeId as string) : list[0].id;
}

/**
 * Reads the stored value back: null when there is none or it cannot be used
 * (not JSON, no non-empty `list`, no usable project in it). Addresses are
 * migrated, and the list is repaired so that the views can rely on it: entries
 * that are not projects with a string id are dropped, a repeated id gets a free
 * one, and paths are strings, each once. Every other member stays as stored.
 */
export function parseStored(raw: string | null): StoredProjects | null {
	if (raw === null) return null;
	let value: unknown;
	try {
		value = JSON.parse(raw);
	} catch {
		return null;
	}
	if (!isRecord(value) || !Array.isArray(value.list)) return null;

	const list: Project[] = [];
	const taken = new Set<string>();
	for (const entry of value.list) {
		if (!isRecord(entry) || typeof entry.id !== 'string') continue;
		const project = repaired(entry, list.length);
		const id = freeId(project.id, taken);
		taken.add(id);
		list.push(id === project.id ? project : { ...project, id });
	}
	if (list.length === 0) return null;
	return { list, activeId: activeIdIn(list, value.activeId) };
}

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function repaired(entry: Record<string, unknown>, position: number): Project {
	const project: Record<string, unknown> = {
		...entry,
		name: typeof entry.name === 'string' ? entry.name : FALLBACK_NAME,
		bridgeUrl: migrateBridgeUrl(entry.bridgeUrl),
		color: typeof entry.color === 'string' ? entry.color : paletteColor(position)
	};
	if (entry.paths !== undefined) {
		const paths = Array.isArray(entry.paths) ? entry.paths : [];
		project.paths = [...new Set(paths.filter((p): p is string => typeof p === 'string'))];
	}
	return project as Project;
}

/** What the person links through the host's file dialog. */
export type PathKind = 'folder' | 'file';

/** Asks the person for one path of `kind`: the path, or null when nothing was chosen. */
export type PathPicker = (kind: PathKind) => Promise<string | null>;

/** The host dialog that picks a path of `kind`: one selection, with its title. */
export function pickerDialog(kind: PathKind): { directory: boolean; multiple: false; title: string } {
	return kind === 'folder'
		? { directory: true, multiple: false, title: 'Link a folder' }
		: { directory: false, multiple: false, title: 'Link a file' };
}

/** The one path a dialog answered with, or null for a cancel or anything else. */
export function chosenPath(answer: unknown): string | null {
	if (Array.isArray(answer)) return answer.length === 1 ? chosenPath(answer[0]) : null;
	return typeof answer === 'string' && answer !== '' ? answer : null;
}
