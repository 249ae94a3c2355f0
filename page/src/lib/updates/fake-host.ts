// A stand-in for the desktop host's updater, for tests: every check and
// download waits until the test answers it, and every call is recorded in
// order, so a test decides how operations interleave.
import type { DownloadEvent, UpdateHost, UpdateMetadata } from './updates.svelte';

interface Pending<T> {
	resolve(value: T): void;
	reject(failure: unknown): void;
}

function pending<T>(): Pending<T> & { promise: Promise<T> } {
	let resolve!: (value: T) => void;
	let reject!: (failure: unknown) => void;
	const promise = new Promise<T>((ok, fail) => {
		resolve = ok;
		reject = fail;
	});
	return { promise, resolve, reject };
}

export type HostCall = ['check'] | ['downloadAndInstall', number] | ['release', number] | ['restart'];

export interface Download extends Pending<void> {
	rid: number;
	send(event: DownloadEvent): void;
}

export function update(version: string, rid = 1): UpdateMetadata {
	return { rid, currentVersion: '0.1.9', version, date: null, body: null, rawJson: { version } };
}

export class FakeUpdateHost implements UpdateHost {
	readonly calls: HostCall[] = [];
	readonly checks: Pending<UpdateMetadata | null>[] = [];
	readonly downloads: Download[] = [];
	/** What the next restarts do; by default they succeed. */
	restartFailure: unknown = undefined;

	constructor(readonly insideHost = true) {}

	check(): Promise<UpdateMetadata | null> {
		this.calls.push(['check']);
		const answer = pending<UpdateMetadata | null>();
		this.checks.push(answer);
		return answer.promise;
	}

	downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
		this.calls.push(['downloadAndInstall', rid]);
		const done = pending<void>();
		this.downloads.push({ rid, send: onEvent, resolve: done.resolve, reject: done.reject });
		return done.promise;
	}

	release(rid: number): Promise<void> {
		this.calls.push(['release', rid]);
		return Promise.resolve();
	}

	restart(): Promise<void> {
		this.calls.push(['restart']);
		return this.restartFailure === undefined ? Promise.resolve() : Promise.reject(this.restartFailure);
	}

	/** Answers the oldest unanswered check. */
	answer(result: UpdateMetadata | null | Error | string): void {
		const check = this.checks.shift();
		if (check === undefined) throw new Error('no check is waiting');
		if (result instanceof Error || typeof result === 'string') check.reject(result);
		else check.resolve(result);
	}
}

/** Lets every settled host answer reach the store. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
