// Diagnostics: one text line per message on standard error (the host relays
// the daemon's with its "[daemon] " prefix). Callers pass only what is safe
// to show: the sign-in service never a code, a verifier or a token.

export function log(message: string): void {
	try {
		process.stderr.write(`${message}\n`);
	} catch {
		// The reader is gone; nothing useful is left to do with the line.
	}
}

/** The first line of what was thrown, to say in one diagnostic line. */
export function errorLine(error: unknown): string {
	return String((error as Error | null)?.message ?? error).split('\n')[0]!;
}
