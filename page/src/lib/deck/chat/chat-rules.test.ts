import { describe, expect, it } from 'vitest';
import { maySend, scopeLine, trimmedText } from './chat-rules';

describe('scope line', () => {
	it.each([
		[[], 'Claude Code · no scope linked'],
		[['/home/ana/app'], 'Claude Code · 1 folder in scope'],
		[['/home/ana/app', '/home/ana/notes.md'], 'Claude Code · 2 folders in scope'],
		[['/a', '/b', '/c', '/d', '/e', '/f', '/g', '/h', '/i', '/j', '/k'], 'Claude Code · 11 folders in scope']
	])('%j reads %s', (paths, line) => {
		expect(scopeLine(paths)).toBe(line);
	});
});

describe('send rule', () => {
	it.each([
		['open the login screen', false, true],
		['  padded  ', false, true],
		['open the login screen', true, false],
		['', false, false],
		[' \n\t  \n', false, false],
		['\u00a0\u2003', false, false]
	])('%j with busy=%s may send: %s', (text, busy, allowed) => {
		expect(maySend(text, busy)).toBe(allowed);
	});

	it('removes only the outer white space', () => {
		expect(trimmedText('\n  first line\n\n    indented  second \n ')).toBe(
			'first line\n\n    indented  second'
		);
	});
});
