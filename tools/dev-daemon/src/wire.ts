// The bridge's message set is defined once, beside the page that speaks it;
// the daemon uses the same definitions.

export type {
	ActionError,
	ActionLogEntry,
	ActionResult,
	AgentAction,
	Approval,
	ControlMode,
	DaemonMessage,
	Decision,
	Device,
	EncodedImage,
	Frame,
	PageMessage
} from '../../../page/src/lib/bridge/protocol.ts';
export type { ActionCategory } from '../../../page/src/lib/bridge/protocol.ts';
export { actionCategory, isControlMode, DEFAULT_CONTROL_MODE } from '../../../page/src/lib/bridge/protocol.ts';
