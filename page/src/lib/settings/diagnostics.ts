// What the settings panel's debug list shows, and the plain-text block that
// "Copy diagnostics" puts on the clipboard. No runes here: the panel derives
// from these.

import { NO_SESSION, type HeaderAccount, type HeaderUser } from '$lib/account/header-rules';
import type { ControlMode, RelayState } from '$lib/bridge/protocol';

/** Shown for a value the cockpit does not know (yet). */
export const UNKNOWN = '—';

/** The daemon link's pill: "linked" while the bridge is connected. */
export const linkWord = (connected: boolean) => (connected ? 'linked' : 'NO LINK');

/** The relay's pill: "connected" while the daemon reports the relay linked. */
export const relayWord = (relay: RelayState) => (relay.connected ? 'connected' : 'off');

/** The whole session id, or "—" when the daemon has not given one. */
export const sessionText = (sessionId: string) => (sessionId === '' ? NO_SESSION : sessionId);

/**
 * The person's e-mail: the user's, else the account's, else "—". An empty
 * e-mail counts as present, and only text counts, as in the header.
 */
export function accountEmail(user: HeaderUser | null, account: HeaderAccount | null): string {
	if (typeof user?.email === 'string') return user.email;
	if (typeof account?.email === 'string') return account.email;
	return UNKNOWN;
}

export interface DiagnosticsFacts {
	/** The version text as shown ("—" until the host reported it). */
	version: string;
	user: HeaderUser | null;
	account: HeaderAccount | null;
	connected: boolean;
	/** The active project's bridge address. */
	bridgeUrl: string;
	relay: RelayState;
	/** The relay address setting handed to the daemon. */
	relayUrl: string;
	sessionId: string;
	mode: ControlMode;
	actionCount: number;
	deviceCount: number;
}

/** Six lines joined by line feeds, without one after the last. */
export function diagnosticsText(facts: DiagnosticsFacts): string {
	const relayError = facts.relay.error ? ` — ${facts.relay.error}` : '';
	return [
		`Veloran ${facts.version}`,
		`account: ${accountEmail(facts.user, facts.account)}`,
		`daemon: ${linkWord(facts.connected)} @ ${facts.bridgeUrl}`,
		`relay: ${relayWord(facts.relay)}${relayError} @ ${facts.relayUrl}`,
		`session: ${sessionText(facts.sessionId)} · mode: ${facts.mode} · driven: ${facts.actionCount}`,
		`devices: ${facts.deviceCount}`
	].join('\n');
}
