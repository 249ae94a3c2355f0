// Clearing the oldest pending approval from the keyboard: A approves, D
// denies. The page installs a window-wide key handler that asks this rule and
// calls the bridge's decideOldest with its answer.

export type ClearanceKeyDecision = 'approve' | 'deny';

/** The parts of a key press the rule reads. */
export interface ClearanceKeyPress {
	key: string;
	target: EventTarget | null;
	ctrlKey?: boolean;
	altKey?: boolean;
	metaKey?: boolean;
}

/**
 * What a key press decides: "approve" for a or A, "deny" for d or D, and null
 * when nothing is pending, for any other key, and for typing into a text
 * field. A with Ctrl, Alt or Meta held approves nothing: Ctrl+A is select-all
 * everywhere, and a shortcut must never clear an agent action unseen. Denying
 * is the safe answer, so D denies with any modifier; key repeat is not
 * examined, so a held key decides one approval per repeated event.
 */
export function clearanceKey(event: ClearanceKeyPress, anyPending: boolean): ClearanceKeyDecision | null {
	if (isTextField(event.target)) return null;
	if (!anyPending) return null;
	switch (event.key) {
		case 'a':
		case 'A':
			return event.ctrlKey || event.altKey || event.metaKey ? null : 'approve';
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
