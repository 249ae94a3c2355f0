// The person's projects: the list, the active one, and their keeping in the
// page's local storage. Loaded once when constructed; every change replaces
// the list with a new one and writes the whole store back.

import {
	DEFAULT_PROJECT,
	STORAGE_KEY,
	activeIdIn,
	newProject,
	parseStored,
	pathsOf,
	withPath,
	withoutPath,
	type Project
} from './project-rules';

/** Local storage, or null where the page may not use it (reading it can throw). */
function localStore(): Storage | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

function readStored(): string | null {
	try {
		return localStore()?.getItem(STORAGE_KEY) ?? null;
	} catch {
		return null;
	}
}

export class ProjectStore {
	#list = $state.raw<readonly Project[]>([DEFAULT_PROJECT]);
	#activeId = $state.raw(DEFAULT_PROJECT.id);
	#active = $derived(this.#list.find((p) => p.id === this.#activeId) ?? this.#list[0]);

	/** Every project, in the order added; never empty. */
	get list() { return this.#list; }
	get activeId() { return this.#activeId; }
	/** The project whose id is `activeId`, or else the first one. */
	get active() { return this.#active; }

	constructor() {
		const stored = parseStored(readStored());
		if (stored === null) return;
		this.#list = stored.list;
		this.#activeId = stored.activeId;
		// Written back at once, so migrated addresses and repairs are kept.
		this.#save();
	}

	/** Makes the project with `id` active; an unknown id changes nothing. */
	select(id: string): void {
		if (!this.#list.some((p) => p.id === id)) return;
		this.#activeId = id;
		this.#save();
	}

	/** Appends a project named `name` at `bridgeUrl`, makes it active and returns it. */
	add(name: string, bridgeUrl: string): Project {
		const project = newProject(name, bridgeUrl, this.#list);
		this.#list = [...this.#list, project];
		this.#activeId = project.id;
		this.#save();
		return project;
	}

	/** Links `path`, without surrounding blanks, to the project with `id`, once. */
	addPath(id: string, path: string): void {
		const clean = path.trim();
		if (clean === '') return;
		this.#changePaths(id, (paths) => withPath(paths, clean));
	}

	/** Unlinks every entry equal to `path` from the project with `id`. */
	removePath(id: string, path: string): void {
		this.#changePaths(id, (paths) => withoutPath(paths, path));
	}

	/** Drops the project with `id`; the last project stays. The first remaining one takes over if it was active. */
	remove(id: string): void {
		if (this.#list.length <= 1) return;
		const list = this.#list.filter((p) => p.id !== id);
		this.#list = list;
		this.#activeId = activeIdIn(list, this.#activeId);
		this.#save();
	}

	#changePaths(id: string, change: (paths: readonly string[]) => readonly string[]): void {
		this.#list = this.#list.map((p) => {
			if (p.id !== id) return p;
			const paths = change(pathsOf(p));
			return paths === p.paths ? p : { ...p, paths };
		});
		this.#save();
	}

	/** Writes the whole store; when the page may not write, the change lives on in memory only. */
	#save(): void {
		try {
			localStore()?.setItem(STORAGE_KEY, JSON.stringify({ list: this.#list, activeId: this.#activeId }));
		} catch {
			// Nothing to report: the running page keeps the change.
		}
	}
}

export const projects = new ProjectStore();
