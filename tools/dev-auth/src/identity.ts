// The one person who signs in to this service, and the account record the
// account API answers with.

import { createHash } from 'node:crypto';

export interface Person {
	/** Stable for an e-mail address, so an account keeps its id across runs. */
	id: string;
	email: string;
	givenName: string;
	/** "" when the person has none. */
	familyName: string;
}

export function personFor(email: string, givenName: string, familyName: string): Person {
	const id = `usr_${createHash('sha256').update(email.toLowerCase()).digest('hex').slice(0, 20)}`;
	return { id, email, givenName, familyName };
}

export function displayName(person: Person): string {
	return [person.givenName, person.familyName].filter(Boolean).join(' ');
}

/** The claims an access token carries about its person. */
export function personClaims(person: Person): Record<string, string | null> {
	return {
		sub: person.id,
		email: person.email,
		given_name: person.givenName,
		family_name: person.familyName === '' ? null : person.familyName
	};
}

export function accountRecord(person: Person, createdAt: Date): Record<string, unknown> {
	return {
		id: person.id,
		email: person.email,
		emailVerified: true,
		name: displayName(person),
		givenName: person.givenName,
		familyName: person.familyName === '' ? null : person.familyName,
		plan: 'developer',
		seats: 1,
		createdAt: createdAt.toISOString()
	};
}
