// The one way the deck turns a picture from the daemon into an address a
// picture element loads: the frames of the device tiles and the screenshots
// of the action log both go through here. The records arrive unchecked, so a
// picture that could reshape the address shows nothing instead.

// A media subtype such as "png", "jpeg" or "svg+xml", and standard Base64.
const IMAGE_FORMAT = /^[A-Za-z0-9][A-Za-z0-9.+-]*$/;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function member(value: unknown, name: string): unknown {
	return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}

/** `data:image/<format>;base64,<data>`, or null when the image is not a well-formed one. */
export function imageDataUrl(image: unknown): string | null {
	const format = member(image, 'format');
	const data = member(image, 'base64');
	if (typeof format !== 'string' || !IMAGE_FORMAT.test(format)) return null;
	if (typeof data !== 'string' || data === '' || !BASE64.test(data)) return null;
	return `data:image/${format};base64,${data}`;
}
