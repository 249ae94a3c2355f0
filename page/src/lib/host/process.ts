import { invoke } from './ipc';

/** Ends the cockpit (daemon included) and starts it again with the same arguments. */
export async function restart(): Promise<void> {
	await invoke<null>('process.restart');
}

/** Ends the cockpit with `code`. */
export async function exit(code = 0): Promise<void> {
	await invoke<null>('process.exit', { code });
}
