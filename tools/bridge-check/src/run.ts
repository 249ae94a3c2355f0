// Runs the chosen cases in order, each bounded in time, and reports them.

import { cases, type CheckContext, type Outcome } from './cases.ts';
import type { Options } from './options.ts';

export interface CaseResult extends Outcome {
	name: string;
	ms: number;
}

/** A case that takes longer than this many answers fails. */
const CASE_ANSWERS = 10;

async function bounded(run: () => Promise<Outcome>, ms: number): Promise<Outcome> {
	let timer: ReturnType<typeof setTimeout> | undefined;
	const late = new Promise<Outcome>((resolve) => {
		timer = setTimeout(() => resolve({ verdict: 'fail', evidence: `did not finish within ${ms} ms` }), ms);
	});
	try {
		return await Promise.race([
			run().catch((error: unknown) => ({ verdict: 'fail' as const, evidence: error instanceof Error ? error.message : String(error) })),
			late
		]);
	} finally {
		clearTimeout(timer);
	}
}

export async function runCases(options: Options): Promise<CaseResult[]> {
	const context: CheckContext = { url: options.url, answerMs: options.answerMs, provoke: options.provoke };
	const chosen = cases.filter((c) => (options.only === null || options.only.includes(c.name)) && !options.skip.includes(c.name));
	const results: CaseResult[] = [];
	for (const c of chosen) {
		const started = Date.now();
		const outcome = await bounded(() => c.run(context), options.answerMs * CASE_ANSWERS);
		results.push({ name: c.name, ...outcome, ms: Date.now() - started });
	}
	return results;
}

export function summary(results: readonly CaseResult[]): string {
	const count = (verdict: string) => results.filter((r) => r.verdict === verdict).length;
	return `${count('pass')} passed, ${count('fail')} failed, ${count('skip')} skipped`;
}

export function table(results: readonly CaseResult[]): string {
	const width = Math.max(4, ...results.map((r) => r.name.length));
	const lines = [`${'case'.padEnd(width)}  verdict  evidence`];
	for (const r of results) lines.push(`${r.name.padEnd(width)}  ${r.verdict.padEnd(7)}  ${r.evidence}`);
	return lines.join('\n');
}
