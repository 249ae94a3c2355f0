// Authorization codes: handed out when the person approves, redeemed once at
// the token endpoint, short-lived. Only a fingerprint of each code is kept.

import { fingerprint, randomToken } from './random.ts';

export interface CodeGrant {
	clientId: string;
	redirectUri: string;
	codeChallenge: string;
	scopes: readonly string[];
}

export interface CodeRecord {
	readonly grant: CodeGrant;
	readonly expiresAt: number;
	used: boolean;
	/** The sign-in the code was exchanged for, so that a replay can end it. */
	family: string | null;
}

export type Redeemed =
	| { kind: 'ok'; record: CodeRecord }
	| { kind: 'unknown' }
	| { kind: 'used'; record: CodeRecord }
	| { kind: 'expired' };

/** How long a redeemed or expired code is remembered, to tell "used" from "unknown". */
const REMEMBER_MS = 10 * 60_000;

export class AuthorizationCodes {
	private readonly records = new Map<string, CodeRecord>();

	constructor(
		private readonly ttlMs: number,
		private readonly now: () => number = Date.now
	) {}

	issue(grant: CodeGrant): string {
		this.forgetOld();
		const code = randomToken(32);
		this.records.set(fingerprint(code), { grant, expiresAt: this.now() + this.ttlMs, used: false, family: null });
		return code;
	}

	/** Every attempt uses the code up, whether the exchange then succeeds or not. */
	redeem(code: string): Redeemed {
		const record = this.records.get(fingerprint(code));
		if (record === undefined) return { kind: 'unknown' };
		if (record.used) return { kind: 'used', record };
		record.used = true;
		if (this.now() >= record.expiresAt) return { kind: 'expired' };
		return { kind: 'ok', record };
	}

	private forgetOld(): void {
		const cutoff = this.now() - REMEMBER_MS;
		for (const [key, record] of this.records) if (record.expiresAt < cutoff) this.records.delete(key);
	}
}
