// Records over a secret store that can fail, and the move out of local storage
// (happy-dom's real Web Storage).
import { beforeEach, describe, expect, test } from 'vitest';
import {
	moveStoredRecords,
	PKCE_RECORD,
	readStoredSession,
	RecordStore,
	SESSION_RECORD,
	type PageStorage,
	type SecretStore
} from './records';

class FakeSecrets implements SecretStore {
	readonly items = new Map<string, string>();
	failing = { read: false, write: false, remove: false };
	readonly calls: string[] = [];

	async read(name: string) {
		this.calls.push(`read ${name}`);
		if (this.failing.read) throw new Error('no Secret Service');
		return this.items.get(name) ?? null;
	}
	async write(name: string, text: string) {
		this.calls.push(`write ${name}`);
		if (this.failing.write) throw new Error('no Secret Service');
		// Give later operations a chance to overtake, as a slow keyring would.
		await new Promise((resolve) => setTimeout(resolve, 5));
		this.items.set(name, text);
	}
	async remove(name: string) {
		this.calls.push(`remove ${name}`);
		if (this.failing.remove) throw new Error('no Secret Service');
		this.items.delete(name);
	}
}

const session = '{"accessToken":"a","refreshToken":"r","expiresAt":1,"user":null}';

describe('RecordStore', () => {
	test('writes and removes reach the secret store in the order asked for', async () => {
		const secrets = new FakeSecrets();
		const records = new RecordStore(secrets);
		void records.write(SESSION_RECORD, session);
		void records.remove(SESSION_RECORD);
		expect(await records.read(SESSION_RECORD)).toBeNull();
		expect(secrets.items.has(SESSION_RECORD)).toBe(false);
		expect(secrets.calls).toEqual([`write ${SESSION_RECORD}`, `remove ${SESSION_RECORD}`, `read ${SESSION_RECORD}`]);
	});

	test('a refused write keeps the record in memory for this page only', async () => {
		const secrets = new FakeSecrets();
		secrets.failing.write = true;
		const records = new RecordStore(secrets);
		await records.write(PKCE_RECORD, '{"verifier":"v","state":"s"}');
		expect(await records.read(PKCE_RECORD)).toBe('{"verifier":"v","state":"s"}');
		expect(secrets.items.size).toBe(0);
		// Another process of the cockpit has only the secret store.
		expect(await new RecordStore(secrets).read(PKCE_RECORD)).toBeNull();
		// Once the store works again, the record goes there and memory lets go.
		secrets.failing.write = false;
		await records.write(PKCE_RECORD, '{"verifier":"v2","state":"s2"}');
		expect(secrets.items.get(PKCE_RECORD)).toBe('{"verifier":"v2","state":"s2"}');
		secrets.items.set(PKCE_RECORD, 'changed by another process');
		expect(await records.read(PKCE_RECORD)).toBe('changed by another process');
	});

	test('a refused removal still reads as removed here', async () => {
		const secrets = new FakeSecrets();
		secrets.items.set(SESSION_RECORD, session);
		secrets.failing.remove = true;
		const records = new RecordStore(secrets);
		await records.remove(SESSION_RECORD);
		expect(await records.read(SESSION_RECORD)).toBeNull();
	});

	test('a store that cannot be read counts as holding nothing', async () => {
		const secrets = new FakeSecrets();
		secrets.items.set(SESSION_RECORD, session);
		secrets.failing.read = true;
		expect(await readStoredSession(new RecordStore(secrets))).toBeNull();
	});

	test('outside the host the records live in memory only', async () => {
		const records = new RecordStore(null);
		expect(await records.read(SESSION_RECORD)).toBeNull();
		await records.write(SESSION_RECORD, session);
		expect(await records.read(SESSION_RECORD)).toBe(session);
		await records.remove(SESSION_RECORD);
		expect(await records.read(SESSION_RECORD)).toBeNull();
	});
});

describe('readStoredSession', () => {
	test.each([
		{ text: null, expected: null },
		{ text: 'not json', expected: null },
		{ text: '"text"', expected: null },
		{ text: '[]', expected: null },
		{ text: session, expected: { accessToken: 'a', refreshToken: 'r', expiresAt: 1, user: null } },
		{ text: '{"accessToken":"a"}', expected: { accessToken: 'a', refreshToken: '', expiresAt: 0, user: null } },
		{
			text: '{"accessToken":"a","refreshToken":null,"expiresAt":"x","user":{"id":"u","email":"e@x","firstName":"F","lastName":null}}',
			expected: { accessToken: 'a', refreshToken: '', expiresAt: 0, user: { id: 'u', email: 'e@x', firstName: 'F', lastName: null } }
		},
		{ text: '{"refreshToken":"r"}', expected: { accessToken: '', refreshToken: 'r', expiresAt: 0, user: null } }
	])('$text', async ({ text, expected }) => {
		const secrets = new FakeSecrets();
		if (text !== null) secrets.items.set(SESSION_RECORD, text);
		expect(await readStoredSession(new RecordStore(secrets))).toEqual(expected);
	});
});

describe('moveStoredRecords', () => {
	beforeEach(() => localStorage.clear());

	test('moves both records from local storage into the secret store', async () => {
		localStorage.setItem(SESSION_RECORD, session);
		localStorage.setItem(PKCE_RECORD, '{"verifier":"v","state":"s"}');
		localStorage.setItem('veloran.projects.v1', '[]');
		const secrets = new FakeSecrets();
		await moveStoredRecords(new RecordStore(secrets));
		expect(Object.fromEntries(secrets.items)).toEqual({ [SESSION_RECORD]: session, [PKCE_RECORD]: '{"verifier":"v","state":"s"}' });
		expect(localStorage.getItem(SESSION_RECORD)).toBeNull();
		expect(localStorage.getItem(PKCE_RECORD)).toBeNull();
		expect(localStorage.getItem('veloran.projects.v1')).toBe('[]');
	});

	test('a secret store that refuses keeps the moved record in memory, never in local storage', async () => {
		localStorage.setItem(SESSION_RECORD, session);
		const secrets = new FakeSecrets();
		secrets.failing.write = true;
		const records = new RecordStore(secrets);
		await moveStoredRecords(records);
		expect(localStorage.getItem(SESSION_RECORD)).toBeNull();
		expect(await records.read(SESSION_RECORD)).toBe(session);
	});

	test('nothing in local storage leaves the secret store alone', async () => {
		const secrets = new FakeSecrets();
		await moveStoredRecords(new RecordStore(secrets));
		expect(secrets.calls).toEqual([]);
	});

	test.each([
		{ name: 'cannot be read', storage: { getItem: () => { throw new Error('denied'); }, removeItem: () => {} } },
		{ name: 'cannot be written', storage: { getItem: () => session, removeItem: () => { throw new Error('denied'); } } }
	])('local storage that $name is passed over quietly', async ({ storage }) => {
		const secrets = new FakeSecrets();
		await expect(moveStoredRecords(new RecordStore(secrets), storage as PageStorage)).resolves.toBeUndefined();
	});
});
