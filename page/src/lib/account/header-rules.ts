// What the header and the sign-in gate show, as plain functions over the
// fields of the auth store and the bridge client. No runes here: the views
// derive from these.

/** The part of a signed-in person the header reads. */
export interface HeaderUser {
	email?: unknown;
}

/** The part of the account record the header reads; the rest travels along unread. */
export interface HeaderAccount {
	email?: unknown;
}

/** Shown in place of an e-mail when neither the person nor the account has one. */
export const NO_EMAIL = 'account';

/** Shown in place of a missing session id. */
export const NO_SESSION = '—';

/**
 * The person's e-mail: the user's, else the account's, else "account".
 * An empty e-mail counts as present. Only text counts: the account record
 * comes from the service as it is, and a stored session may be older than
 * this page, so an e-mail member that is not text is treated as missing.
 */
export function personEmail(
	user: HeaderUser | null | undefined,
	account: HeaderAccount | null | undefined
): string {
	if (typeof user?.email === 'string') return user.email;
	if (typeof account?.email === 'string') return account.email;
	return NO_EMAIL;
}

/**
 * The avatar letter: the first character of the e-mail, upper-cased; "?" for
 * an empty e-mail. The first character is a whole code point, so an address
 * that starts outside the Basic Multilingual Plane is not cut in half.
 */
export function avatarLetter(email: string): string {
	const [first] = email;
	return first === undefined ? '?' : first.toUpperCase();
}

/** The first 8 characters of the session id, or "—" when there is none. */
export function shortSessionId(sessionId: string | null | undefined): string {
	if (typeof sessionId !== 'string' || sessionId === '') return NO_SESSION;
	return Array.from(sessionId).slice(0, 8).join('');
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** The time in UTC on the 24-hour clock: "HH:MM:SS". */
export function utcClockText(time: Date): string {
	return [time.getUTCHours(), time.getUTCMinutes(), time.getUTCSeconds()].map(twoDigits).join(':');
}

/** The link indicator: its word, and whether it shows the live (green, pulsing) look. */
export interface LinkState {
	text: 'LINK' | 'NO LINK';
	live: boolean;
}

export function linkState(connected: boolean): LinkState {
	return connected ? { text: 'LINK', live: true } : { text: 'NO LINK', live: false };
}

/** The statuses of the auth store; the gate is shown for all but "signedin". */
export type GateStatus = 'loading' | 'signedout' | 'authorizing' | 'signedin';

/** What the gate holds: the restoring spinner, the waiting screen, or the sign-in screen. */
export type GateScreen = 'loading' | 'waiting' | 'signin';

export function gateScreen(status: GateStatus | string): GateScreen {
	if (status === 'loading') return 'loading';
	if (status === 'authorizing') return 'waiting';
	return 'signin';
}
