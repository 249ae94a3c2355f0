import { invoke } from './ipc';

/** The application's version, as the host was built with it. */
export function getVersion(): Promise<string> {
	return invoke<string>('app.version');
}

/** The application's product name. */
export function getName(): Promise<string> {
	return invoke<string>('app.name');
}

/** The application's reverse-domain identifier. */
export function getIdentifier(): Promise<string> {
	return invoke<string>('app.identifier');
}
