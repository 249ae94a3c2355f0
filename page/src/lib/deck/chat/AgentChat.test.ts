import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import AgentChat from './AgentChat.svelte';
import type { ChatMessage } from '$lib/bridge/protocol';

type Props = {
	chat: ChatMessage[];
	agentBusy: boolean;
	connected: boolean;
	paths: string[];
	onsend: (text: string, paths: string[]) => void;
};

function setup(overrides: Partial<Props> = {}) {
	const onsend = vi.fn<Props['onsend']>();
	const props: Props = {
		chat: [],
		agentBusy: false,
		connected: true,
		paths: ['/home/ana/app'],
		onsend,
		...overrides
	};
	const view = render(AgentChat, { props });
	const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
	const type = (value: string) => fireEvent.input(box, { target: { value } });
	return { ...view, onsend, box, type, props };
}

const userMsg = (id: string, text: string): ChatMessage => ({ id, role: 'user', text, tools: [] });
const agentMsg = (id: string, text: string, tools: string[] = []): ChatMessage => ({
	id,
	role: 'assistant',
	text,
	tools
});

describe('AgentChat', () => {
	it('introduces itself while the chat is empty and names the scope', async () => {
		const { rerender } = setup({ paths: ['/home/ana/app', '/home/ana/todo.md'] });

		expect(screen.getByRole('heading', { name: 'Agent' })).toBeTruthy();
		expect(screen.getByText('Claude Code · 2 folders in scope')).toBeTruthy();
		screen.getByText(
			'Tell the agent what to do — it drives the devices and asks before mutating actions.'
		);
		const example = screen.getByText(
			'e.g. "open the login screen on web and check the button overflows at 2× text scale"'
		);
		expect(example).toBeTruthy();

		await rerender({ chat: [userMsg('u1', 'hello')], paths: [] });
		expect(screen.queryByText(/Tell the agent what to do/)).toBeNull();
		expect(screen.getByText('Claude Code · no scope linked')).toBeTruthy();
	});

	it('shows a streamed conversation as text, with its spacing, chips and the working line', async () => {
		const typed = 'line one\n    indented   twice\n<b>not bold</b>';
		const { rerender } = setup({
			chat: [userMsg('u1', typed), agentMsg('a1', '')],
			agentBusy: true
		});
		const log = screen.getByRole('log', { name: 'Conversation' });

		const mine = within(log).getByText('You').closest('article')!;
		const text = mine.querySelector('p')!;
		expect(text.textContent).toBe(typed);
		expect(text.querySelector('b')).toBeNull();

		// Started but nothing streamed yet: only the speaker, then the working line.
		const reply = within(log).getByText('Agent').closest('article')!;
		expect(reply.textContent?.trim()).toBe('Agent');
		expect(within(log).getByRole('status').textContent).toContain('working…');

		await rerender({
			chat: [userMsg('u1', typed), agentMsg('a1', 'Opening the app.', ['tap  "Login"', 'screenshot'])],
			agentBusy: false
		});
		const chips = within(log).getAllByRole('listitem').map((li) => li.textContent);
		expect(chips).toEqual(['tap  "Login"', 'screenshot']);
		expect(within(log).getByText('Opening the app.')).toBeTruthy();
		expect(within(log).queryByRole('status')).toBeNull();
	});

	it.each([
		{ keys: 'Enter', text: '  open\n  the app ', shift: false, busy: false, sent: true },
		{ keys: 'Shift+Enter', text: 'open', shift: true, busy: false, sent: false },
		{ keys: 'Enter while busy', text: 'open', shift: false, busy: true, sent: false },
		{ keys: 'Enter on blanks', text: ' \n  ', shift: false, busy: false, sent: false }
	])('$keys: sent=$sent', async ({ text, shift, busy, sent }) => {
		const { box, type, onsend, props } = setup({ agentBusy: busy });
		await type(text);

		const notPrevented = await fireEvent.keyDown(box, { key: 'Enter', shiftKey: shift });

		if (sent) {
			// The text goes as typed (the bridge trims it) with the paths of that moment.
			expect(onsend).toHaveBeenCalledExactlyOnceWith(text, props.paths);
			expect(box.value).toBe('');
		} else {
			expect(onsend).not.toHaveBeenCalled();
			expect(box.value).toBe(text);
		}
		// Only Shift+Enter may put a line break into the text.
		expect(notPrevented).toBe(shift);
	});

	it('sends a copy of the paths in scope at the moment of sending', async () => {
		const paths = ['/home/ana/app'];
		const { type, onsend, rerender } = setup({ paths });
		await type('check the button');
		await fireEvent.click(screen.getByRole('button', { name: 'Send' }));

		paths.push('/home/ana/later');
		await rerender({ paths: ['/elsewhere'] });
		expect(onsend).toHaveBeenCalledExactlyOnceWith('check the button', ['/home/ana/app']);
	});

	it('labels and disables the button while busy or blank, and keeps typed text sendable after a drop', async () => {
		const { box, type, onsend, rerender } = setup();
		const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
		expect(send.title).toBe('Send (Enter)');
		expect(box.placeholder).toBe('Message the agent…');
		expect(box.getAttribute('rows')).toBe('2');
		expect(send.disabled).toBe(true);

		await type('retry the login');
		expect(send.disabled).toBe(false);

		await rerender({ agentBusy: true });
		expect(send.textContent?.trim()).toBe('…');
		expect(send.disabled).toBe(true);

		await rerender({ agentBusy: false, connected: false });
		expect(box.disabled).toBe(true);
		expect(box.placeholder).toBe('Connect a daemon first…');
		await fireEvent.click(screen.getByRole('button', { name: 'Send' }));
		expect(onsend).toHaveBeenCalledExactlyOnceWith('retry the login', ['/home/ana/app']);
		expect(box.value).toBe('');
	});

	it('scrolls the conversation to its bottom whenever the chat changes', async () => {
		const { rerender } = setup({ chat: [userMsg('u1', 'go')] });
		const log = screen.getByRole('log');
		let height = 800;
		Object.defineProperty(log, 'scrollHeight', { configurable: true, get: () => height });

		await rerender({ chat: [userMsg('u1', 'go'), agentMsg('a1', 'On it')] });
		expect(log.scrollTop).toBe(800);

		height = 1300;
		await rerender({ chat: [userMsg('u1', 'go'), agentMsg('a1', 'On it, opening the app')] });
		expect(log.scrollTop).toBe(1300);
	});
});
