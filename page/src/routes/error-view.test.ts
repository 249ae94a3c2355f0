import { render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';

// The page state belongs to the router, which only a running app has;
// the view reads nothing but these two fields of it.
const state = vi.hoisted(() => ({
	page: { status: 0, error: null as App.Error | null }
}));
vi.mock('$app/state', () => state);

import ErrorView from './+error.svelte';

describe('error view', () => {
	it('shows the status as the heading and the message below it', () => {
		state.page.status = 404;
		state.page.error = { message: 'Not Found' };
		render(ErrorView);

		const heading = screen.getByRole('heading', { level: 1 });
		expect(heading.textContent).toBe('404');
		const message = screen.getByText('Not Found');
		expect(message.tagName).toBe('P');
		expect(heading.compareDocumentPosition(message) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
	});
});
