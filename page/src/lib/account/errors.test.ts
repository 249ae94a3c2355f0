import { describe, expect, test } from 'vitest';
import { errorFromResponse, errorText } from './errors';

const body = (text: string) => ({ text: () => Promise.resolve(text) });

describe('errorFromResponse', () => {
	test.each([
		{ text: '{"error":"invalid_grant","error_description":"Code expired"}', expected: 'Code expired' },
		{ text: '{"message":"m","errorDescription":"camel","error":"e"}', expected: 'camel' },
		{ text: '{"message":"m","error":"e"}', expected: 'e' },
		{ text: '{"message":"Database unavailable"}', expected: 'Database unavailable' },
		{ text: '{"error_description":null,"error":"access_denied"}', expected: 'access_denied' },
		{ text: '{"error":{"code":7},"message":"nested error passed over"}', expected: 'nested error passed over' },
		{ text: '{"detail":"other member"}', expected: 'Fallback' },
		{ text: '<html>502 Bad Gateway</html>', expected: 'Fallback' },
		{ text: '', expected: 'Fallback' },
		{ text: '"just text"', expected: 'Fallback' },
		{ text: '["error"]', expected: 'Fallback' },
		{ text: 'null', expected: 'Fallback' }
	])('$text → $expected', async ({ text, expected }) => {
		expect(await errorFromResponse(body(text), 'Fallback')).toBe(expected);
	});

	test('a body that cannot be read gives the fallback', async () => {
		expect(await errorFromResponse({ text: () => Promise.reject(new Error('reset')) }, 'Sign-in failed')).toBe('Sign-in failed');
	});
});

describe('errorText', () => {
	const network = 'Network error — check your connection';
	test.each([
		{ failure: new Error('The host cannot open the browser'), expected: 'The host cannot open the browser' },
		{ failure: new TypeError('fetch failed'), expected: 'fetch failed' },
		{ failure: { name: 'Error', message: 'from the host script' }, expected: 'from the host script' },
		{ failure: new Error(''), expected: network },
		{ failure: 'a bare string', expected: network },
		{ failure: undefined, expected: network },
		{ failure: null, expected: network },
		{ failure: { message: 42 }, expected: network }
	])('$failure → $expected', ({ failure, expected }) => {
		expect(errorText(failure)).toBe(expected);
	});
});
