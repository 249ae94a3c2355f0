// Sign-in sessions ("families"): each code exchange starts one, each refresh
// rotates its refresh token. Replaying a used refresh token or a used code
// ends the whole family, the way a careful provider treats a stolen token.
// Access tokens are signed JWTs; the service also remembers which ones were
// expired early by the development control.

import { randomUUID } from 'node:crypto';
import { TokenSigner, type Claims } from './jwt.ts';
import { personClaims, type Person } from './identity.ts';
import { fingerprint, randomToken } from './random.ts';

export interface TokenResponse {
	access_token: string;
	token_type: 'Bearer';
	expires_in: number;
	refresh_token?: string;
	scope: string;
}

interface Family {
	readonly id: string;
	readonly clientId: string;
	readonly scopes: readonly string[];
	revoked: boolean;
}

interface RefreshRecord {
	readonly family: Family;
	used: boolean;
}

export type Refreshed =
	| { kind: 'ok'; tokens: TokenResponse }
	| { kind: 'unknown' }
	| { kind: 'used' }
	| { kind: 'revoked' }
	| { kind: 'other-client' };

export type AccessCheck =
	| { ok: true; claims: Claims }
	| { ok: false; problem: 'malformed' | 'signature' | 'expired' | 'revoked' };

export class Sessions {
	private readonly signer = new TokenSigner();
	private readonly families = new Map<string, Family>();
	private readonly refreshTokens = new Map<string, RefreshRecord>();
	/** Token ids issued since the last early expiry, and those expired early. */
	private liveIds = new Set<string>();
	private readonly expiredIds = new Set<string>();

	constructor(
		private readonly person: Person,
		private readonly issuer: string,
		private readonly accessTtl: number,
		private readonly now: () => number = Date.now
	) {}

	start(clientId: string, scopes: readonly string[]): { family: string; tokens: TokenResponse } {
		const family: Family = { id: randomUUID(), clientId, scopes, revoked: false };
		this.families.set(family.id, family);
		return { family: family.id, tokens: this.issue(family) };
	}

	refresh(refreshToken: string, clientId: string): Refreshed {
		const record = this.refreshTokens.get(fingerprint(refreshToken));
		if (record === undefined) return { kind: 'unknown' };
		const { family } = record;
		if (family.clientId !== clientId) return { kind: 'other-client' };
		if (family.revoked) return { kind: 'revoked' };
		if (record.used) {
			family.revoked = true;
			return { kind: 'used' };
		}
		record.used = true;
		return { kind: 'ok', tokens: this.issue(family) };
	}

	revoke(familyId: string): void {
		const family = this.families.get(familyId);
		if (family) family.revoked = true;
	}

	/** Every access token issued so far counts as expired from now on; returns how many. */
	expireAccessTokens(): number {
		const count = this.liveIds.size;
		for (const id of this.liveIds) this.expiredIds.add(id);
		this.liveIds = new Set();
		return count;
	}

	checkAccess(token: string): AccessCheck {
		const verified = this.signer.verify(token);
		if (!verified.ok) return verified;
		const { claims } = verified;
		const { exp, jti, sid } = claims;
		if (typeof exp !== 'number' || typeof jti !== 'string' || typeof sid !== 'string' || claims.iss !== this.issuer) {
			return { ok: false, problem: 'malformed' };
		}
		if (this.families.get(sid)?.revoked !== false) return { ok: false, problem: 'revoked' };
		if (exp * 1000 <= this.now() || this.expiredIds.has(jti)) return { ok: false, problem: 'expired' };
		return { ok: true, claims };
	}

	private issue(family: Family): TokenResponse {
		const now = this.now();
		const jti = randomUUID();
		this.liveIds.add(jti);
		const accessToken = this.signer.sign({
			iss: this.issuer,
			aud: family.clientId,
			...personClaims(this.person),
			scope: family.scopes.join(' '),
			sid: family.id,
			jti,
			iat: Math.floor(now / 1000),
			// Rounded up, so a token lives at least the whole lifetime it announces.
			exp: Math.ceil(now / 1000 + this.accessTtl)
		});
		const tokens: TokenResponse = {
			access_token: accessToken,
			token_type: 'Bearer',
			expires_in: this.accessTtl,
			scope: family.scopes.join(' ')
		};
		// Only a client that asked to stay signed in gets a refresh token.
		if (family.scopes.includes('offline_access')) {
			const refreshToken = randomToken(32);
			this.refreshTokens.set(fingerprint(refreshToken), { family, used: false });
			tokens.refresh_token = refreshToken;
		}
		return tokens;
	}
}
