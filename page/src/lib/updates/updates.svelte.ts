// The page's side of self-updates: asks the host whether a newer release
// exists, holds the update it offers, installs it with progress and asks for
// the restart. The banner and the settings panel read the fields; operations
// never throw to them, failures end up in `error`.
//
// Updates exist only inside the desktop host: outside it every operation
// returns at once and the status stays "idle".

import { untrack } from 'svelte';
import { insideHost } from '$lib/host/ipc';
import { restart } from '$lib/host/process';
import {
	checkForUpdate,
	downloadAndInstall,
	releaseUpdate,
	type DownloadEvent,
	type UpdateMetadata
} from '$lib/host/updater';
import { failureText, installRunning, isDismissable, type UpdateStatus } from './update-rules';

export type { UpdateStatus } from './update-rules';
export type { DownloadEvent, UpdateMetadata } from '$lib/host/updater';

/** What the store needs of the desktop host. */
export interface UpdateHost {
	insideHost: boolean;
	/** The update the host found, or null. */
	check(): Promise<UpdateMetadata | null>;
	/** Downloads and installs the update with handle `rid`, reporting progress to `onEvent`. */
	downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>;
	/** Lets a held update go; never fails loudly. */
	release(rid: number): Promise<void>;
	restart(): Promise<void>;
}

const pageHost: UpdateHost = {
	insideHost,
	check: checkForUpdate,
	downloadAndInstall,
	release: releaseUpdate,
	restart
};

/** A byte count from an event, 0 when the host left it out. */
const bytes = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export class UpdateStore {
	#status = $state.raw<UpdateStatus>('idle');
	#version = $state.raw('');
	#progress = $state.raw(0);
	#error = $state.raw<string | null>(null);
	// The update the last successful check offered; kept after a dismiss so a
	// later install still has it.
	#pendingUpdate: UpdateMetadata | null = null;
	#host: UpdateHost;

	get status() { return this.#status; }
	/** The version of the offered update; "" until one was offered. */
	get version() { return this.#version; }
	/** The share of the download received, from 0 to 1. */
	get progress() { return this.#progress; }
	/** The last failure's message; a silent check leaves it too, without showing it. */
	get error() { return this.#error; }

	constructor(host: UpdateHost = pageHost) {
		this.#host = host;
	}

	/**
	 * Asks the host for a newer release. A silent check ends in "idle" rather
	 * than "uptodate" or "error", so it shows only an update it finds.
	 *
	 * While an install runs the state in force is the answer: the host is not
	 * asked, and the progress (or the restart note) stays on the banner. A
	 * check that was already out when the install began is let go the same
	 * way, so nothing offers "Install & restart" beside a running install.
	 */
	async check(silent = false): Promise<void> {
		if (!this.#host.insideHost || this.#installing()) return;
		this.#error = null;
		this.#status = 'checking';
		try {
			const update = await this.#host.check();
			if (this.#installing()) return;
			if (update) {
				this.#hold(update);
				this.#version = update.version;
				this.#status = 'available';
			} else {
				this.#status = silent ? 'idle' : 'uptodate';
			}
		} catch (failure) {
			if (this.#installing()) return;
			this.#error = failureText(failure);
			this.#status = silent ? 'idle' : 'error';
		}
	}

	/**
	 * Downloads and installs the held update, then asks the host to restart.
	 * Only a check holds an update, so outside the host there is none. One
	 * install at a time: a call while one runs does nothing.
	 */
	async install(): Promise<void> {
		const update = this.#pendingUpdate;
		if (update === null || this.#installing()) return;
		this.#status = 'downloading';
		this.#progress = 0;
		let received = 0;
		let total = 0;
		const onEvent = (event: DownloadEvent) => {
			if (typeof event !== 'object' || event === null) return;
			const data: Record<string, unknown> | undefined = 'data' in event ? event.data : undefined;
			if (event.event === 'Started') {
				total = bytes(data?.contentLength);
			} else if (event.event === 'Progress') {
				received += bytes(data?.chunkLength);
				// A body longer than announced must not push the bar past full.
				this.#progress = total !== 0 ? Math.min(received / total, 1) : 0;
			} else if (event.event === 'Finished') {
				this.#progress = 1;
			}
		};
		try {
			await this.#host.downloadAndInstall(update.rid, onEvent);
			this.#status = 'ready';
			await this.#host.restart();
		} catch (failure) {
			this.#error = failureText(failure);
			this.#status = 'error';
		}
	}

	/** Hides the offer, the up-to-date note or the failure; the held update stays. */
	dismiss(): void {
		if (isDismissable(untrack(() => this.#status))) this.#status = 'idle';
	}

	#installing(): boolean {
		return installRunning(untrack(() => this.#status));
	}

	// A newer check replaces the held update; the host may let the old one go.
	#hold(update: UpdateMetadata): void {
		const previous = this.#pendingUpdate;
		this.#pendingUpdate = update;
		if (previous === null || previous.rid === update.rid) return;
		try {
			this.#host.release(previous.rid).catch(() => {});
		} catch {
			// Letting go is a courtesy to the host; it never stops the check.
		}
	}
}

export const updates = new UpdateStore();
