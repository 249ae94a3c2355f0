// Finding the cockpit's web processes among all of the machine's: WebKit
// starts them as its children, or under bwrap when they run sandboxed.
import { readdirSync, readFileSync } from 'node:fs';
import { isRunning } from './processes.ts';

/** Every process as pid → [parent, command name]. */
function processTable(): Map<number, [number, string]> {
	const table = new Map<number, [number, string]>();
	for (const entry of readdirSync('/proc')) {
		if (!/^\d+$/.test(entry)) continue;
		try {
			const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
			const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
			const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
			table.set(Number(entry), [parent, name]);
		} catch {
			// ended while the table was read
		}
	}
	return table;
}

/** The live web processes that `hostPid` started, directly or through a sandbox. */
export function webProcessesOf(hostPid: number): number[] {
	const table = processTable();
	const descends = (pid: number): boolean => {
		for (let at = table.get(pid)?.[0]; at !== undefined && at > 1; at = table.get(at)?.[0]) {
			if (at === hostPid) return true;
		}
		return false;
	};
	return [...table]
		.filter(([pid, [, name]]) => name.startsWith('WebKitWebProces') && descends(pid) && isRunning(pid))
		.map(([pid]) => pid);
}
