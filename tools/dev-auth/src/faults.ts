// Failures armed by the development controls: the next requests to an
// endpoint are answered with the given status instead of the real answer.

export type FaultTarget = 'account' | 'token';

export interface Failure {
	status: number;
	/** Sent as the JSON body's message; without one the body is plain text, not JSON. */
	message: string | null;
}

export class Faults {
	private readonly armed = new Map<FaultTarget, { failure: Failure; left: number }>();

	arm(target: FaultTarget, failure: Failure, count: number): void {
		this.armed.set(target, { failure, left: count });
	}

	clear(): void {
		this.armed.clear();
	}

	/** The failure for this request, if one is armed; uses one of its count. */
	take(target: FaultTarget): Failure | null {
		const entry = this.armed.get(target);
		if (entry === undefined) return null;
		if (--entry.left <= 0) this.armed.delete(target);
		return entry.failure;
	}
}
