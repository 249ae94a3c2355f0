import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import BrandMark from './BrandMark.svelte';

describe('BrandMark', () => {
	it('gives each mark on a page its own gradient', () => {
		const { container } = render(BrandMark, { props: { size: 28 } });
		render(BrandMark, { props: { size: 38 } });

		const marks = [...document.querySelectorAll('svg')];
		expect(marks).toHaveLength(2);
		expect(container.querySelector('svg')?.getAttribute('width')).toBe('28');

		const ids = marks.map((svg) => svg.querySelector('linearGradient')?.id ?? '');
		expect(ids[0]).not.toBe('');
		expect(ids[1]).not.toBe('');
		expect(ids[0]).not.toBe(ids[1]);
		// A duplicated id would make the second mark paint with the first's gradient.
		expect(document.querySelectorAll(`[id="${ids[0]}"]`)).toHaveLength(1);

		marks.forEach((svg, i) => {
			const fills = [...svg.querySelectorAll('path')].map((p) => p.getAttribute('fill'));
			expect(fills).toEqual([`url(#${ids[i]})`, '#3b8f46']);
		});
	});
});
