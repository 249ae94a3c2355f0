// Watching the parent: the host keeps our standard input open for as long as
// it lives, so its end means the host is gone. A changed parent process id
// (we were re-parented) means the same.

import { readFileSync } from 'node:fs';

/** The parent's process id as the kernel has it now (Node's `process.ppid` is fixed at start). */
export function currentParentPid(): number | null {
	try {
		const stat = readFileSync('/proc/self/stat', 'latin1');
		// The command name may hold spaces and parentheses: the fields start after the last ")".
		const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
		const ppid = Number(fields[1]);
		return Number.isInteger(ppid) ? ppid : null;
	} catch {
		return null;
	}
}

/**
 * Calls `onGone` once, with a reason, when standard input ends or fails or the
 * parent process changes. Returns a function that stops watching.
 */
export function watchParent(onGone: (reason: string) => void, pollMs = 500): () => void {
	let done = false;
	const gone = (reason: string) => {
		if (done) return;
		done = true;
		stop();
		onGone(reason);
	};
	const stdin = process.stdin;
	const onEnd = () => gone('standard input closed');
	const onError = (err: Error) => gone(`standard input failed (${err.message})`);
	stdin.on('end', onEnd);
	stdin.on('close', onEnd);
	stdin.on('error', onError);
	// Read and drop whatever arrives, so that the end is seen.
	stdin.on('data', () => {});
	stdin.resume();

	const initial = currentParentPid();
	const timer =
		initial === null
			? null
			: setInterval(() => {
					const now = currentParentPid();
					if (now !== null && now !== initial) gone(`parent process changed (${initial} → ${now})`);
				}, pollMs);
	timer?.unref();

	function stop() {
		if (timer) clearInterval(timer);
		stdin.off('end', onEnd);
		stdin.off('close', onEnd);
		stdin.off('error', onError);
		stdin.pause();
	}
	return () => {
		done = true;
		stop();
	};
}
