/* Rules of the agent chat that need no view: the scope line in the chat's
   head and when the composer may send. */

/** The sub-caption beside "Agent": which agent, and how many linked paths it sees. */
export function scopeLine(paths: readonly string[]): string {
	const n = paths.length;
	if (n === 0) return 'Claude Code · no scope linked';
	// Files count as well as folders: every linked path is one "folder" here.
	return `Claude Code · ${n} folder${n === 1 ? '' : 's'} in scope`;
}

/** The text that goes out: inner line breaks stay, outer white space goes. */
export function trimmedText(text: string): string {
	return text.trim();
}

/** A send happens only with some non-blank text and while the agent is free. */
export function maySend(text: string, agentBusy: boolean): boolean {
	return !agentBusy && trimmedText(text) !== '';
}
