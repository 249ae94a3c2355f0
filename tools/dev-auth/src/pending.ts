// Authorization requests shown to the person and not yet answered. The
// sign-in page's forms carry only the request's id; each id is answered once.

import type { AuthorizationRequest } from './authorize-request.ts';
import { randomToken } from './random.ts';

const OPEN_FOR_MS = 10 * 60_000;

export class PendingRequests {
	private readonly open = new Map<string, { request: AuthorizationRequest; until: number }>();

	constructor(private readonly now: () => number = Date.now) {}

	add(request: AuthorizationRequest): string {
		const now = this.now();
		for (const [id, entry] of this.open) if (entry.until <= now) this.open.delete(id);
		const id = randomToken(16);
		this.open.set(id, { request, until: now + OPEN_FOR_MS });
		return id;
	}

	/** The request, removed so that it cannot be answered twice; null when unknown, answered or too old. */
	take(id: string): AuthorizationRequest | null {
		const entry = this.open.get(id);
		if (entry === undefined) return null;
		this.open.delete(id);
		return entry.until > this.now() ? entry.request : null;
	}
}
