// The texts that failed requests leave in the store's `error` field.

import { isObject } from './jwt';

export const NETWORK_ERROR = 'Network error — check your connection';

/** What `errorFromResponse` needs of a response: its body as text. */
export interface ResponseBody {
	text(): Promise<string>;
}

const MESSAGE_MEMBERS = ['error_description', 'errorDescription', 'error', 'message'] as const;

/**
 * The service's own explanation from a JSON error body, else `fallback`.
 * Members that are not text (or are empty) are passed over, so the page never
 * shows "[object Object]" or a blank message.
 */
export async function errorFromResponse(response: ResponseBody, fallback: string): Promise<string> {
	let body: unknown;
	try {
		body = JSON.parse(await response.text());
	} catch {
		return fallback;
	}
	if (!isObject(body)) return fallback;
	for (const member of MESSAGE_MEMBERS) {
		const value = body[member];
		if (typeof value === 'string' && value !== '') return value;
	}
	return fallback;
}

/** The message of a thrown error, else the network fallback. */
export function errorText(failure: unknown): string {
	// Errors made in another realm (the host's injected script) are not
	// instances of this realm's Error, so any object with a message counts.
	const message = failure instanceof Error || isObject(failure) ? failure.message : undefined;
	return typeof message === 'string' && message !== '' ? message : NETWORK_ERROR;
}
