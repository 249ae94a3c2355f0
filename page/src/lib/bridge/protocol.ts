// The daemon bridge: one WebSocket, text frames, one JSON object per frame
// tagged by its `type`. This module is the single definition of that message
// set, shared by the page and the development daemon (which imports it by
// relative path), so it holds types and plain constants only: no Svelte, no
// SvelteKit, no runtime dependency.

/** Where the host starts the daemon's bridge. */
export const DEFAULT_BRIDGE_URL = 'ws://127.0.0.1:7878';

/** The reason that every denial from the deck carries. */
export const DENY_REASON = 'denied in cockpit';

// ---------------------------------------------------------------------------
// Records

/** One connected device or session. */
export interface Device {
	/** Unique within one device list; frames, actions and approvals refer to it as `device`. */
	id: string;
	name: string;
	/** "android" and "ios" have colours of their own; any other word gets the default. */
	platform: string;
	flutter?: boolean;
	viewport: { width: number; height: number };
	devicePixelRatio: number;
}

/** An encoded picture, shown as `data:image/<format>;base64,<base64>`. */
export interface EncodedImage {
	/** The subtype of the picture's media type: "png", "jpeg", "webp", … */
	format: string;
	base64: string;
	/** Only in "image" action results: the capture shows nothing new. */
	unchanged?: boolean;
}

/** The latest screen picture of one device. */
export interface Frame {
	device: string;
	image: EncodedImage;
}

/** An action the agent performs on a device; members beyond these two travel along unread. */
export interface AgentAction {
	/** "screenshot", "getUiTree", "getLayout", "getDesignTokens" gather context, "waitFor" controls, anything else drives. */
	type: string;
	device: string;
	[member: string]: unknown;
}

/** An action held for the person's clearance. */
export interface Approval {
	id: string;
	summary: string;
	action: AgentAction;
}

/** A user-interface tree taken as text. */
export interface UiTree {
	mode: string;
	nodeCount: number;
	text: string;
}

/** A layout report: a summary line plus members of any shape. */
export interface LayoutReport {
	summary: string;
	[member: string]: unknown;
}

export interface ActionError {
	code: string;
	message: string;
	reason?: string;
}

export interface AckResult {
	ok: true;
	kind: 'ack';
}
export interface ImageResult {
	ok: true;
	kind: 'image';
	image: EncodedImage;
}
export interface TreeResult {
	ok: true;
	kind: 'tree';
	tree: UiTree;
}
export interface LayoutResult {
	ok: true;
	kind: 'layout';
	layout: LayoutReport;
}
export interface TokensResult {
	ok: true;
	kind: 'tokens';
	tokens: { tokens: unknown; [member: string]: unknown };
}
export interface ComparisonResult {
	ok: true;
	kind: 'comparison';
	comparison: Record<string, unknown>;
}
/** A success of a kind the page does not know: shown by its name only. */
export interface OtherResult {
	ok: true;
	kind: string;
}
export interface FailedResult {
	ok: false;
	error: ActionError;
}

export type KnownResult =
	| AckResult
	| ImageResult
	| TreeResult
	| LayoutResult
	| TokensResult
	| ComparisonResult;
export type ResultKind = KnownResult['kind'];

/** How an action ended: a success of some kind with its payload, or a failure with its error. */
export type ActionResult = KnownResult | OtherResult | FailedResult;

/**
 * Narrows a result to one known kind. A plain `result.kind === 'image'` does
 * not narrow on its own, because an unknown kind is any string.
 */
export function isResultKind<K extends ResultKind>(
	result: ActionResult,
	kind: K
): result is Extract<KnownResult, { kind: K }> {
	return result.ok === true && result.kind === kind;
}

/** One action that the agent performed. */
export interface ActionLogEntry {
	id: string;
	/** Milliseconds since the Unix epoch, or an ISO 8601 date-time text. */
	at: number | string;
	action: AgentAction;
	result: ActionResult;
	gated: boolean;
	summary: string;
	durationMs: number;
}

/**
 * Whether a logged action counts as driven: it was held for clearance (even if
 * it then failed), or it succeeded with a plain acknowledgement. Driven actions
 * raise the "Driven" count and flash the device's tile.
 */
export function countsAsDriven(entry: ActionLogEntry): boolean {
	if (entry.gated === true) return true;
	const result = entry.result as Partial<ActionResult> | null | undefined;
	return result?.ok === true && (result as { kind?: unknown }).kind === 'ack';
}

// ---------------------------------------------------------------------------
// Control mode

/** How much the agent does before asking the person. */
export type ControlMode = 'manual' | 'co-pilot' | 'auto-pilot';

/** Assumed until the daemon says otherwise. */
export const DEFAULT_CONTROL_MODE: ControlMode = 'co-pilot';

export interface ControlModeInfo {
	value: ControlMode;
	label: string;
	description: string;
}

/** The three modes in the order the page offers them. */
export const CONTROL_MODES: readonly ControlModeInfo[] = [
	{ value: 'manual', label: 'Manual', description: 'Approve every action' },
	{ value: 'co-pilot', label: 'Co-pilot', description: 'Approve only mutations' },
	{ value: 'auto-pilot', label: 'Auto', description: 'Run everything unattended' }
];

export function isControlMode(value: unknown): value is ControlMode {
	return value === 'manual' || value === 'co-pilot' || value === 'auto-pilot';
}

// ---------------------------------------------------------------------------
// Page-side records

/** One message of the conversation with the agent. */
export interface ChatMessage {
	/** The daemon's id for agent messages; a random UUID for the person's own. */
	id: string;
	role: 'user' | 'assistant';
	text: string;
	/** Tool labels in arrival order. */
	tools: readonly string[];
}

/** The daemon's link to the relay service. */
export interface RelayState {
	connected: boolean;
	error?: string;
}

/** A clearance decision; approvals carry no `reason`. */
export interface Decision {
	id: string;
	approve: boolean;
	reason?: string;
}

// ---------------------------------------------------------------------------
// Messages from the page to the daemon

export type PageMessage =
	| { type: 'requestDevices' }
	| { type: 'enableRelay'; token: string; relayUrl: string }
	| { type: 'disableRelay' }
	| { type: 'captureFrame'; device: string }
	| { type: 'chat'; text: string; paths: string[] }
	| { type: 'decide'; decision: Decision }
	| { type: 'setMode'; mode: ControlMode };

export type PageMessageType = PageMessage['type'];

// ---------------------------------------------------------------------------
// Messages from the daemon to the page

export type DaemonMessage =
	| { type: 'hello'; sessionId: string; mode: ControlMode }
	| { type: 'devices'; devices: Device[] }
	| { type: 'frame'; frame: Frame }
	| { type: 'modeChanged'; mode: ControlMode }
	| { type: 'approvalRequested'; approval: Approval }
	| { type: 'approvalResolved'; id: string }
	| { type: 'actionLogged'; entry: ActionLogEntry }
	| { type: 'chatStart'; id: string }
	| { type: 'chatDelta'; id: string; text: string }
	| { type: 'chatToolUse'; id: string; tool: string }
	| { type: 'chatError'; id: string; message: string }
	/** The page reads nothing but the type; an `id` may travel along. */
	| { type: 'chatDone'; id?: string }
	| { type: 'relayStatus'; connected: boolean; error?: string };

export type DaemonMessageType = DaemonMessage['type'];

/** What an action does: gather context, pace the agent, or drive the device. */
export type ActionCategory = 'context' | 'control' | 'driving';

const CONTEXT_ACTIONS: ReadonlySet<string> = new Set(['screenshot', 'getUiTree', 'getLayout', 'getDesignTokens']);

/** Context actions only look; "waitFor" only waits; every other action drives (changes) the device. */
export function actionCategory(type: string): ActionCategory {
	if (CONTEXT_ACTIONS.has(type)) return 'context';
	if (type === 'waitFor') return 'control';
	return 'driving';
}
