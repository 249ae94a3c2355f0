// The simulated agent: on a timer it takes the next idle device in turn and
// runs that device's next step, asking for clearance when the mode wants it.
// A device whose action is held waits for the decision, and one whose action
// is still being performed waits for its end; the others go on.

import type { ActionLogEntry } from './wire.ts';
import type { Random } from './random.ts';
import type { Clearance, Verdict } from './clearance.ts';
import { errorLine } from '../../shared/log.ts';
import type { Outcome, Plan, PlannedAction, ScriptContext } from './actions.ts';

/** A device the agent works on: its routine, in order and then again. */
export interface Driven {
	readonly id: string;
	readonly routine: readonly Plan[];
	/** Where in the routine it begins; by default somewhere at random, so the log reads like real work. */
	readonly startAt?: number;
}

export interface AgentOptions {
	devices: readonly Driven[];
	clearance: Clearance;
	random: Random;
	/** Prefix of log entry ids, unique to this daemon run. */
	idPrefix: string;
	onLogged(entry: ActionLogEntry): void;
	now?: () => number;
}

export class Agent {
	private readonly devices: readonly Driven[];
	private readonly ctx: ScriptContext;
	private readonly cursor = new Map<string, number>();
	private readonly queued = new Map<string, Plan[]>();
	private readonly busy = new Set<string>();
	private turn = 0;
	private counter = 0;
	private timer: NodeJS.Timeout | null = null;
	private readonly now: () => number;

	constructor(private readonly opts: AgentOptions) {
		this.devices = opts.devices;
		this.ctx = { random: opts.random, shots: new Map() };
		this.now = opts.now ?? Date.now;
		for (const d of this.devices) this.cursor.set(d.id, d.startAt ?? opts.random.int(0, Math.max(0, d.routine.length - 1)));
	}

	start(intervalMs: number): void {
		this.stop();
		if (intervalMs > 0) this.timer = setInterval(() => this.tick(), intervalMs);
	}

	stop(): void {
		if (this.timer) clearInterval(this.timer);
		this.timer = null;
	}

	/** Runs one step on the next idle device; false when every device waits (for clearance or an action's end). */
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
	enqueue(deviceId: string, plan: Plan): boolean {
		if (!this.devices.some((d) => d.id === deviceId)) return false;
		const list = this.queued.get(deviceId) ?? [];
		list.push(plan);
		this.queued.set(deviceId, list);
		return true;
	}

	private nextPlan(d: Driven): PlannedAction | null {
		const queued = this.queued.get(d.id);
		while (queued && queued.length > 0) {
			const plan = queued.shift()!(this.ctx);
			if (plan) return plan;
		}
		const n = d.routine.length;
		for (let tries = 0; tries < n; tries++) {
			const at = this.cursor.get(d.id) ?? 0;
			this.cursor.set(d.id, (at + 1) % n);
			const plan = d.routine[at % n]!(this.ctx);
			if (plan) return plan;
		}
		return null;
	}

	private run(d: Driven, plan: PlannedAction): void {
		if (!this.opts.clearance.needsClearance(plan.action.type)) {
			this.perform(d, plan, false);
			return;
		}
		this.busy.add(d.id);
		this.opts.clearance.hold(plan.action, plan.summary, (verdict: Verdict) => {
			this.busy.delete(d.id);
			if (verdict.approve) this.perform(d, plan, true);
			else this.refuse(plan, verdict.reason);
		});
	}

	private perform(d: Driven, plan: PlannedAction, gated: boolean): void {
		const at = this.now();
		const logged = ({ result, durationMs }: Outcome) =>
			this.log({ at, action: plan.action, result, gated, summary: plan.summary, durationMs });
		let outcome: Outcome | Promise<Outcome>;
		try {
			outcome = plan.perform(at);
		} catch (error) {
			outcome = Promise.reject(error);
		}
		if (!(outcome instanceof Promise)) {
			logged(outcome);
			return;
		}
		// A real device: it takes no other action until this one has ended.
		this.busy.add(d.id);
		outcome
			.catch((error: unknown): Outcome => ({
				result: { ok: false, error: { code: 'failed', message: errorLine(error) } },
				durationMs: Math.max(0, this.now() - at)
			}))
			.then((o) => {
				this.busy.delete(d.id);
				logged(o);
			});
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
