// Diagnostics: one text line per message on standard error, which the host
// relays with its "[daemon] " prefix.

export function log(message: string): void {
	try {
		process.stderr.write(`${message}\n`);
	} catch {
		// The reader is gone; nothing useful is left to do with the line.
	}
}
