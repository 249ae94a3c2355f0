// The link to the relay service, simulated: a usable token and a ws:// or
// wss:// address make a link; nothing leaves this machine.

export interface RelayStatus {
	connected: boolean;
	error?: string;
}

/** The token that the simulated relay service refuses, for trying the error path. */
export const REFUSED_TOKEN = 'bad';

export function relayVerdict(token: unknown, relayUrl: unknown): RelayStatus {
	if (typeof token !== 'string' || token.trim() === '') return { connected: false, error: 'No access token to link the relay with' };
	if (typeof relayUrl !== 'string') return { connected: false, error: 'No relay address given' };
	let url: URL;
	try {
		url = new URL(relayUrl);
	} catch {
		return { connected: false, error: `Relay address is not a URL: ${relayUrl}` };
	}
	if (url.protocol !== 'ws:' && url.protocol !== 'wss:') {
		return { connected: false, error: `Relay address must start with ws:// or wss:// (got ${url.protocol}//)` };
	}
	if (token === REFUSED_TOKEN) return { connected: false, error: 'Relay refused the access token (401 Unauthorized)' };
	return { connected: true };
}

export class Relay {
	private current: RelayStatus = { connected: false };
	private linkedTo: string | null = null;

	get status(): RelayStatus {
		return this.current;
	}

	/** The address of the current link, if any. */
	get address(): string | null {
		return this.linkedTo;
	}

	enable(token: unknown, relayUrl: unknown): RelayStatus {
		this.current = relayVerdict(token, relayUrl);
		this.linkedTo = this.current.connected ? String(relayUrl) : null;
		return this.current;
	}

	disable(): RelayStatus {
		this.current = { connected: false };
		this.linkedTo = null;
		return this.current;
	}
}
