// What arrived, for tests to look at: method, path, status, the grant and the
// error code. Never a query, a body or a header: those carry codes and tokens.

import type { Note } from './http.ts';

export interface LoggedRequest extends Note {
	at: string;
	method: string;
	path: string;
	status: number;
}

const KEEP = 1000;

export class RequestLog {
	private entries: LoggedRequest[] = [];

	record(entry: LoggedRequest): void {
		this.entries.push(entry);
		if (this.entries.length > KEEP) this.entries = this.entries.slice(-KEEP);
	}

	list(): readonly LoggedRequest[] {
		return this.entries;
	}

	clear(): void {
		this.entries = [];
	}
}
