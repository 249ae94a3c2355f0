import { describe, expect, it } from 'vitest';
import { imageDataUrl } from './image-url';

describe('imageDataUrl', () => {
	it.each([
		['a PNG', { format: 'png', base64: 'iVBORw0KGgo=' }, 'data:image/png;base64,iVBORw0KGgo='],
		['a JPEG with / and +', { format: 'jpeg', base64: 'AAEC/+8=' }, 'data:image/jpeg;base64,AAEC/+8='],
		['an SVG subtype', { format: 'svg+xml', base64: 'PHN2Zz4=' }, 'data:image/svg+xml;base64,PHN2Zz4='],
		['a vendor subtype', { format: 'vnd.ms-photo', base64: 'AAAA' }, 'data:image/vnd.ms-photo;base64,AAAA'],
		['members beyond the two', { format: 'png', base64: 'AAAA', unchanged: false }, 'data:image/png;base64,AAAA']
	])('builds the address of %s', (_, image, url) => {
		expect(imageDataUrl(image)).toBe(url);
	});

	it.each([
		['a format that reshapes the URL', { format: 'png;charset=utf-8,<svg', base64: 'AAAA' }],
		['a format with a slash', { format: 'png/../x', base64: 'AAAA' }],
		['a format with a space', { format: 'png ', base64: 'AAAA' }],
		['an empty format', { format: '', base64: 'AAAA' }],
		['a format that is not text', { format: 7, base64: 'AAAA' }],
		['no format', { base64: 'AAAA' }],
		['data outside Base64', { format: 'png', base64: 'AA"><script>' }],
		['URL-safe Base64', { format: 'png', base64: 'AA-_' }],
		['padding in the middle', { format: 'png', base64: 'AA==AA' }],
		['a line break in the data', { format: 'png', base64: 'AAAA\nAAAA' }],
		['empty data', { format: 'png', base64: '' }],
		['no data', { format: 'png' }],
		['data that is not text', { format: 'png', base64: ['AAAA'] }],
		['no image', undefined],
		['null', null],
		['a text', 'data:image/png;base64,AAAA']
	])('gives nothing for %s', (_, image) => {
		expect(imageDataUrl(image)).toBeNull();
	});
});
