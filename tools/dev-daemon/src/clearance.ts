// Clearance: which actions wait for the person, and the approvals that are
// waiting. In "manual" every action waits, in "co-pilot" only those that
// drive (change) a device, in "auto-pilot" none.

import type { AgentAction, Approval, ControlMode } from './wire.ts';
import { actionCategory } from './wire.ts';

export interface Verdict {
	approve: boolean;
	reason?: string;
}

export interface ClearanceEvents {
	requested(approval: Approval): void;
	resolved(id: string, verdict: Verdict): void;
}

export function needsClearance(mode: ControlMode, actionType: string): boolean {
	if (mode === 'manual') return true;
	if (mode === 'co-pilot') return actionCategory(actionType) === 'driving';
	return false;
}

interface Held {
	approval: Approval;
	settle: (verdict: Verdict) => void;
}

export class Clearance {
	private currentMode: ControlMode;
	private readonly held = new Map<string, Held>();
	private counter = 0;

	constructor(
		mode: ControlMode,
		private readonly events: ClearanceEvents,
		private readonly idPrefix: string
	) {
		this.currentMode = mode;
	}

	get mode(): ControlMode {
		return this.currentMode;
	}

	/** Changes the mode; says whether it changed. Approvals already held keep waiting. */
	setMode(mode: ControlMode): boolean {
		if (mode === this.currentMode) return false;
		this.currentMode = mode;
		return true;
	}

	needsClearance(actionType: string): boolean {
		return needsClearance(this.currentMode, actionType);
	}

	/** Holds an action until a decision; `settle` runs once with the verdict. */
	hold(action: AgentAction, summary: string, settle: (verdict: Verdict) => void): Approval {
		const approval: Approval = { id: `${this.idPrefix}-c${++this.counter}`, summary, action };
		this.held.set(approval.id, { approval, settle });
		this.events.requested(approval);
		return approval;
	}

	/** Settles a held approval; false when none has that id. */
	decide(id: string, approve: boolean, reason?: string): boolean {
		const held = this.held.get(id);
		if (!held) return false;
		this.held.delete(id);
		const verdict: Verdict = approve ? { approve } : { approve, ...(reason !== undefined ? { reason } : {}) };
		this.events.resolved(id, verdict);
		held.settle(verdict);
		return true;
	}

	/** The approvals still waiting, oldest first. */
	pending(): Approval[] {
		return [...this.held.values()].map((h) => h.approval);
	}
}
