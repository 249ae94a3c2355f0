// The remote-control switch: flipping it turns the relay off while the daemon
// reports it connected, and otherwise asks for it with the account's token.
// The switch itself only follows what the daemon reports afterwards.

import type { RelayState } from '$lib/bridge/protocol';

/** What the switch asks of the bridge client. */
export interface RelayControl {
	enableRelay(token: string, relayUrl: string): void;
	disableRelay(): void;
}

export type RelayRequest = 'disable' | 'enable' | 'nothing';

/** What a flip of the switch asks for; without a token there is nothing to enable with. */
export function remoteControlRequest(relay: RelayState, token: string): RelayRequest {
	if (relay.connected) return 'disable';
	return token !== '' ? 'enable' : 'nothing';
}

export function flipRemoteControl(bridge: RelayControl, relay: RelayState, token: string, relayUrl: string): void {
	const request = remoteControlRequest(relay, token);
	if (request === 'disable') bridge.disableRelay();
	else if (request === 'enable') bridge.enableRelay(token, relayUrl);
}
