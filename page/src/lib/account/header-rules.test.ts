import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
	avatarLetter,
	gateScreen,
	linkState,
	personEmail,
	shortSessionId,
	utcClockText
} from './header-rules';

describe('personEmail and avatarLetter', () => {
	// [case, user, account, e-mail shown, avatar letter]
	const cases: [string, unknown, unknown, string, string][] = [
		['user e-mail first', { id: 'u1', email: 'ada@example.com' }, { email: 'other@example.com' }, 'ada@example.com', 'A'],
		['user without an email member falls back to the account', { id: 'u1' }, { email: 'zoe@example.com' }, 'zoe@example.com', 'Z'],
		['no user: the account', null, { email: 'max@example.com' }, 'max@example.com', 'M'],
		['neither: the word account', null, null, 'account', 'A'],
		['no user, account without e-mail', null, { plan: 'team' }, 'account', 'A'],
		['empty user e-mail counts as present', { id: 'u1', email: '' }, { email: 'max@example.com' }, '', '?'],
		['empty account e-mail counts as present', null, { email: '' }, '', '?'],
		['a non-text e-mail is treated as missing', { email: null }, { email: 42 }, 'account', 'A'],
		['first code point, not half of it', { email: '𝒜da@example.com' }, null, '𝒜da@example.com', '𝒜'],
		['upper-cased', { email: 'émile@example.fr' }, null, 'émile@example.fr', 'É'],
		['a digit stays a digit', { email: '9lives@example.com' }, null, '9lives@example.com', '9']
	];

	it.each(cases)('%s', (_case, user, account, email, letter) => {
		const shown = personEmail(user as never, account as never);
		expect(shown).toBe(email);
		expect(avatarLetter(shown)).toBe(letter);
	});
});

describe('shortSessionId', () => {
	it.each([
		['7f3a9c21-54be-4d0e-9a77-2b1f0c6e8d44', '7f3a9c21'],
		['12345678', '12345678'],
		['abc', 'abc'],
		['', '—']
	])('%j reads %j', (id, shown) => {
		expect(shortSessionId(id)).toBe(shown);
	});
});

describe('utcClockText', () => {
	// The clock must ignore the machine's zone: run in one far from UTC.
	let zone: string | undefined;
	beforeEach(() => {
		zone = process.env.TZ;
		process.env.TZ = 'Pacific/Kiritimati';
	});
	afterEach(() => {
		if (zone === undefined) delete process.env.TZ;
		else process.env.TZ = zone;
	});

	it.each([
		['2024-03-09T00:07:05Z', '00:07:05'],
		['2024-03-09T23:59:59.999Z', '23:59:59'],
		['2024-03-09T12:00:00Z', '12:00:00'],
		['2024-03-09T09:30:41+05:30', '04:00:41']
	])('%s reads %s', (instant, text) => {
		const time = new Date(instant);
		expect(time.getHours()).not.toBe(time.getUTCHours());
		expect(utcClockText(time)).toBe(text);
	});
});

describe('linkState', () => {
	it.each([
		[true, { text: 'LINK', live: true }],
		[false, { text: 'NO LINK', live: false }]
	])('connected %s', (connected, state) => {
		expect(linkState(connected)).toEqual(state);
	});
});

describe('gateScreen', () => {
	it.each([
		['loading', 'loading'],
		['authorizing', 'waiting'],
		['signedout', 'signin'],
		['something new', 'signin']
	])('%s shows %s', (status, screen) => {
		expect(gateScreen(status)).toBe(screen);
	});
});
