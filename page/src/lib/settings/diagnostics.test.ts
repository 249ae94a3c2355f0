import { describe, expect, it } from 'vitest';
import type { HeaderAccount } from '$lib/account/header-rules';
import { diagnosticsText, type DiagnosticsFacts } from './diagnostics';

const base: DiagnosticsFacts = {
	version: '0.1.9',
	user: { email: 'ada@example.com' },
	account: { email: 'billing@example.com' },
	connected: true,
	bridgeUrl: 'ws://127.0.0.1:7878',
	relay: { connected: true },
	relayUrl: 'wss://relay.example.com/relay',
	sessionId: '7f3a9c21-54be-4d0e',
	mode: 'co-pilot',
	actionCount: 12,
	deviceCount: 2
};

describe('diagnosticsText', () => {
	it('writes six lines joined by line feeds, with none after the last', () => {
		expect(diagnosticsText(base)).toBe(
			[
				'Veloran 0.1.9',
				'account: ada@example.com',
				'daemon: linked @ ws://127.0.0.1:7878',
				'relay: connected @ wss://relay.example.com/relay',
				'session: 7f3a9c21-54be-4d0e · mode: co-pilot · driven: 12',
				'devices: 2'
			].join('\n')
		);
	});

	// [case, changed facts, line number (0-based), expected line]
	const cases: [string, Partial<DiagnosticsFacts>, number, string][] = [
		['version not reported yet', { version: '—' }, 0, 'Veloran —'],
		['no user: the account e-mail', { user: null }, 1, 'account: billing@example.com'],
		['a user without an e-mail member: the account e-mail', { user: {} }, 1, 'account: billing@example.com'],
		['neither e-mail', { user: null, account: { plan: 'team' } as HeaderAccount }, 1, 'account: —'],
		['no user and no account', { user: null, account: null }, 1, 'account: —'],
		['an empty user e-mail counts as present', { user: { email: '' } }, 1, 'account: '],
		['no link, still with the address', { connected: false }, 2, 'daemon: NO LINK @ ws://127.0.0.1:7878'],
		['relay off', { relay: { connected: false } }, 3, 'relay: off @ wss://relay.example.com/relay'],
		['relay error between state and address', { relay: { connected: false, error: 'token rejected' } }, 3,
			'relay: off — token rejected @ wss://relay.example.com/relay'],
		['empty session', { sessionId: '', mode: 'auto-pilot', actionCount: 0 }, 4, 'session: — · mode: auto-pilot · driven: 0'],
		['no devices', { deviceCount: 0 }, 5, 'devices: 0']
	];

	it.each(cases)('%s', (_case, facts, line, text) => {
		const lines = diagnosticsText({ ...base, ...facts }).split('\n');
		expect(lines).toHaveLength(6);
		expect(lines[line]).toBe(text);
	});
});
