// Named records in the desktop's secret store, through the host.
import { invoke } from './ipc';

export function readSecret(name: string): Promise<string | null> {
	return invoke<string | null>('secrets.read', { name });
}

export async function writeSecret(name: string, text: string): Promise<void> {
	await invoke<null>('secrets.write', { name, text });
}

export async function removeSecret(name: string): Promise<void> {
	await invoke<null>('secrets.remove', { name });
}
