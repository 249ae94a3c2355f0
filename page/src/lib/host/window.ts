// The main window as the desktop sees it: whether it has the focus, and the
// urgency hint through which the task bar marks it.
import { invoke, listen } from './ipc';

export function isWindowFocused(): Promise<boolean> {
	return invoke<boolean>('window.isFocused');
}

/** Calls `callback` whenever the window gains or loses the focus. */
export function onWindowFocus(callback: (focused: boolean) => void): () => void {
	return listen<{ focused: boolean }>('window://focus', ({ focused }) => callback(focused));
}

export function setWindowAttention(urgent: boolean): Promise<void> {
	return invoke<void>('window.setAttention', { urgent });
}
