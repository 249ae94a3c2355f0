// The two sign-in records, "veloran.pkce" and "veloran.auth.v2", as JSON text.
// Inside the host they live in the desktop's secret store; outside it, or when
// the secret store fails, in this page's memory until the page is reloaded.
// They are never written to local storage: earlier builds of the page kept
// them there, and `moveStoredRecords` takes them out at start-up.

import { isObject } from './jwt';

export const PKCE_RECORD = 'veloran.pkce';
export const SESSION_RECORD = 'veloran.auth.v2';

/** The signed-in person. */
export interface User {
	id: string;
	email: string;
	firstName: string | null;
	lastName: string | null;
}

/** The sign-in in progress: the PKCE verifier and the OAuth state. */
export interface PendingLogin {
	verifier: string;
	state: string;
}

/** The signed-in session. `expiresAt` is in milliseconds since the epoch. */
export interface Session {
	accessToken: string;
	refreshToken: string;
	expiresAt: number;
	user: User | null;
}

/** The host's secret-store operations; each may reject. */
export interface SecretStore {
	read(name: string): Promise<string | null>;
	write(name: string, text: string): Promise<void>;
	remove(name: string): Promise<void>;
}

/**
 * Named records over the secret store, with this page's memory as the
 * fallback. Operations never reject, and run one after another in the order
 * they were asked for, so a removal that follows a write cannot be overtaken
 * by it on its way through the host.
 */
export class RecordStore {
	readonly #secrets: SecretStore | null;
	// A name present here overrides the secret store: the text kept after a
	// failed write, or null after a failed removal.
	readonly #memory = new Map<string, string | null>();
	#tail: Promise<unknown> = Promise.resolve();

	/** `secrets` is null outside the host, where records live in memory only. */
	constructor(secrets: SecretStore | null) {
		this.#secrets = secrets;
	}

	read(name: string): Promise<string | null> {
		return this.#queue(async () => {
			if (this.#memory.has(name)) return this.#memory.get(name) ?? null;
			if (this.#secrets === null) return null;
			try {
				const text = await this.#secrets.read(name);
				return typeof text === 'string' ? text : null;
			} catch {
				return null;
			}
		});
	}

	write(name: string, text: string): Promise<void> {
		return this.#queue(async () => {
			try {
				if (this.#secrets === null) throw new Error('no secret store outside the host');
				await this.#secrets.write(name, text);
				this.#memory.delete(name);
			} catch {
				this.#memory.set(name, text);
			}
		});
	}

	remove(name: string): Promise<void> {
		return this.#queue(async () => {
			try {
				if (this.#secrets === null) throw new Error('no secret store outside the host');
				await this.#secrets.remove(name);
				this.#memory.delete(name);
			} catch {
				this.#memory.set(name, null);
			}
		});
	}

	#queue<T>(operation: () => Promise<T>): Promise<T> {
		const result = this.#tail.then(operation);
		this.#tail = result.catch(() => undefined);
		return result;
	}
}

function textOrNull(value: unknown): string | null {
	return typeof value === 'string' ? value : null;
}

function parseJson(text: string | null): unknown {
	if (text === null) return null;
	try {
		return JSON.parse(text);
	} catch {
		return null;
	}
}

export function parseUser(value: unknown): User | null {
	if (!isObject(value)) return null;
	return {
		id: textOrNull(value.id) ?? '',
		email: textOrNull(value.email) ?? '',
		firstName: textOrNull(value.firstName),
		lastName: textOrNull(value.lastName)
	};
}

/** The pending sign-in in `text`, or null when it is missing or unusable. */
export function parsePendingLogin(text: string | null): PendingLogin | null {
	const value = parseJson(text);
	if (!isObject(value)) return null;
	const { verifier, state } = value;
	if (typeof verifier !== 'string' || verifier === '' || typeof state !== 'string' || state === '') return null;
	return { verifier, state };
}

/** The session in `text`, or null when it is missing or not a JSON object. */
export function parseSession(text: string | null): Session | null {
	const value = parseJson(text);
	if (!isObject(value)) return null;
	const expiresAt = value.expiresAt;
	return {
		accessToken: textOrNull(value.accessToken) ?? '',
		refreshToken: textOrNull(value.refreshToken) ?? '',
		expiresAt: typeof expiresAt === 'number' && Number.isFinite(expiresAt) ? expiresAt : 0,
		user: parseUser(value.user)
	};
}

export function pendingLoginText(pending: PendingLogin): string {
	return JSON.stringify({ verifier: pending.verifier, state: pending.state });
}

export function sessionText(session: Session): string {
	const user = session.user;
	return JSON.stringify({
		accessToken: session.accessToken,
		refreshToken: session.refreshToken,
		expiresAt: session.expiresAt,
		user: user === null ? null : { id: user.id, email: user.email, firstName: user.firstName, lastName: user.lastName }
	});
}

/** The stored session, or null when there is none or it cannot be read. */
export async function readStoredSession(records: RecordStore): Promise<Session | null> {
	return parseSession(await records.read(SESSION_RECORD));
}

/** The stored pending sign-in, or null when there is none or it cannot be read. */
export async function readPendingLogin(records: RecordStore): Promise<PendingLogin | null> {
	return parsePendingLogin(await records.read(PKCE_RECORD));
}

/** The parts of Web Storage that moving records needs. */
export type PageStorage = Pick<Storage, 'getItem' | 'removeItem'>;

function pageStorage(): PageStorage | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

/**
 * Takes the sign-in records that earlier builds left in local storage into the
 * record store and removes them from local storage. Storage that cannot be
 * read or written is skipped quietly.
 */
export async function moveStoredRecords(records: RecordStore, storage: PageStorage | null = pageStorage()): Promise<void> {
	if (storage === null) return;
	for (const name of [PKCE_RECORD, SESSION_RECORD]) {
		let text: string | null;
		try {
			text = storage.getItem(name);
		} catch {
			continue;
		}
		if (text === null) continue;
		await records.write(name, text);
		try {
			storage.removeItem(name);
		} catch {
			// Nothing more can be done from here; the next start tries again.
		}
	}
}
