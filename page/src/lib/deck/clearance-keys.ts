// Clearing the oldest pending approval from the keyboard: A approves, D
// denies. The page installs a window-wide key handler that asks this rule and
// calls the bridge's decideOldest with its answer.

export type ClearanceKeyDecision = 'approve' | 'deny';

/** The parts of a key press the rule reads. */
export interface ClearanceKeyPress {
	key: string;
	target: EventTarget | null;
}

/**
 * What a key press decides: "approve" for a or A, "deny" for d or D, and null
 * when nothing is pending, for any other key, and for typing into a text
 * field. Modifiers and key repeat are not examined, so Shift+D and Ctrl+D
 * deny like d and a held key decides one approval per repeated event.
 */
export function clearanceKey(event: ClearanceKeyPress, anyPending: boolean): ClearanceKeyDecision | null {
	if (isTextField(event.target)) return null;
	if (!anyPending) return null;
	switch (event.key) {
		case 'a':
		case 'A':
			return 'approve';
		case 'd':
		case 'D':
			return 'deny';
		default:
			return null;
	}
}

function isTextField(target: EventTarget | null): boolean {
	if (typeof target !== 'object' || target === null) return false;
	const element = target as { tagName?: unknown; isContentEditable?: unknown };
	const tag = typeof element.tagName === 'string' ? element.tagName.toUpperCase() : '';
	// An editable region takes typed letters just like a text field does.
	return tag === 'INPUT' || tag === 'TEXTAREA' || element.isContentEditable === true;
}
