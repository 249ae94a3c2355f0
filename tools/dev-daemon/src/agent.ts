// The simulated agent: on a timer it takes the next idle device in turn and
// runs that device's next step, asking for clearance when the mode wants it.
// A device whose action is held waits for the decision; the others go on.

import type { ActionLogEntry } from './wire.ts';
import type { Random } from './random.ts';
import type { SimDevice } from './devices.ts';
import type { Clearance, Verdict } from './clearance.ts';
import { SCRIPT, type PlannedAction, type ScriptContext, type Step } from './actions.ts';

export interface AgentOptions {
	devices: readonly SimDevice[];
	clearance: Clearance;
	random: Random;
	/** Prefix of log entry ids, unique to this daemon run. */
	idPrefix: string;
	onLogged(entry: ActionLogEntry): void;
	script?: readonly Step[];
	now?: () => number;
}

export class Agent {
	private readonly devices: readonly SimDevice[];
	private readonly script: readonly Step[];
	private readonly ctx: ScriptContext;
	private readonly cursor = new Map<string, number>();
	private readonly queued = new Map<string, Step[]>();
	private readonly busy = new Set<string>();
	private turn = 0;
	private counter = 0;
	private timer: NodeJS.Timeout | null = null;
	private readonly now: () => number;

	constructor(private readonly opts: AgentOptions) {
		this.devices = opts.devices;
		this.script = opts.script ?? SCRIPT;
		this.ctx = { random: opts.random, shots: new Map() };
		this.now = opts.now ?? Date.now;
		// Each device starts somewhere else in the routine, so the log reads like real work.
		for (const d of this.devices) this.cursor.set(d.id, opts.random.int(0, this.script.length - 1));
	}

	start(intervalMs: number): void {
		this.stop();
		if (intervalMs > 0) this.timer = setInterval(() => this.tick(), intervalMs);
	}

	stop(): void {
		if (this.timer) clearInterval(this.timer);
		this.timer = null;
	}

	/** Runs one step on the next idle device; false when every device waits for clearance. */
	tick(): boolean {
		const n = this.devices.length;
		for (let k = 0; k < n; k++) {
			const d = this.devices[(this.turn + k) % n]!;
			if (this.busy.has(d.id)) continue;
			this.turn = (this.turn + k + 1) % n;
			const plan = this.nextPlan(d);
			if (plan) this.run(d, plan);
			return true;
		}
		return false;
	}

	/** Puts a step ahead of a device's routine (the chat uses this). */
	enqueue(deviceId: string, step: Step): boolean {
		if (!this.devices.some((d) => d.id === deviceId)) return false;
		const list = this.queued.get(deviceId) ?? [];
		list.push(step);
		this.queued.set(deviceId, list);
		return true;
	}

	private nextPlan(d: SimDevice): PlannedAction | null {
		const queued = this.queued.get(d.id);
		while (queued && queued.length > 0) {
			const plan = queued.shift()!(d, this.ctx);
			if (plan) return plan;
		}
		for (let tries = 0; tries < this.script.length; tries++) {
			const at = this.cursor.get(d.id) ?? 0;
			this.cursor.set(d.id, (at + 1) % this.script.length);
			const plan = this.script[at]!(d, this.ctx);
			if (plan) return plan;
		}
		return null;
	}

	private run(d: SimDevice, plan: PlannedAction): void {
		if (!this.opts.clearance.needsClearance(plan.action.type)) {
			this.perform(plan, false);
			return;
		}
		this.busy.add(d.id);
		this.opts.clearance.hold(plan.action, plan.summary, (verdict: Verdict) => {
			this.busy.delete(d.id);
			if (verdict.approve) this.perform(plan, true);
			else this.refuse(plan, verdict.reason);
		});
	}

	private perform(plan: PlannedAction, gated: boolean): void {
		const at = this.now();
		const { result, durationMs } = plan.perform(at);
		this.log({ at, action: plan.action, result, gated, summary: plan.summary, durationMs });
	}

	private refuse(plan: PlannedAction, reason: string | undefined): void {
		this.log({
			at: this.now(),
			action: plan.action,
			result: {
				ok: false,
				error: { code: 'denied', message: reason ? `Clearance denied: ${reason}` : 'Clearance denied' }
			},
			gated: true,
			summary: plan.summary,
			durationMs: 0
		});
	}

	private log(entry: Omit<ActionLogEntry, 'id'>): void {
		this.opts.onLogged({ id: `${this.opts.idPrefix}-a${++this.counter}`, ...entry });
	}
}
