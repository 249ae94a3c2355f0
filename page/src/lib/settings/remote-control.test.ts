import { describe, expect, it } from 'vitest';
import type { RelayState } from '$lib/bridge/protocol';
import { flipRemoteControl } from './remote-control';

describe('flipRemoteControl', () => {
	// [case, relay, token, calls]
	const cases: [string, RelayState, string, unknown[][]][] = [
		['connected: off, whatever the token', { connected: true }, 'tok-1', [['disableRelay']]],
		['connected without a token: still off', { connected: true }, '', [['disableRelay']]],
		['not connected with a token: on', { connected: false }, 'tok-1', [['enableRelay', 'tok-1', 'wss://relay.test/relay']]],
		['a reported error counts as not connected', { connected: false, error: 'refused' }, 'tok-1',
			[['enableRelay', 'tok-1', 'wss://relay.test/relay']]],
		['not connected and no token: nothing', { connected: false }, '', []]
	];

	it.each(cases)('%s', (_case, relay, token, calls) => {
		const seen: unknown[][] = [];
		const bridge = {
			enableRelay: (...args: unknown[]) => void seen.push(['enableRelay', ...args]),
			disableRelay: () => void seen.push(['disableRelay'])
		};
		flipRemoteControl(bridge, relay, token, 'wss://relay.test/relay');
		expect(seen).toEqual(calls);
	});
});
