// The session journal through the host, which writes it off the main
// thread into the person's data folder; nothing of it leaves the machine.
import { invoke, listen } from './ipc';

export interface JournalState {
	recording: boolean;
	folder?: string;
	/** Why the journal stopped (the disk is full, say); the cockpit goes on. */
	stopped?: string;
}

export interface RecordedSession {
	folder: string;
	sessionId: string;
	started: string;
	ended: string;
	devices: number;
	actions: number;
	decisions: number;
}

export type JournalRecord = { type: string } & Record<string, unknown>;

export function beginJournal(session: { sessionId: string; bridgeUrl: string; accountId: string }): Promise<JournalState> {
	return invoke<JournalState>('journal.begin', session);
}

export function appendRecord(record: JournalRecord): Promise<void> {
	return invoke<void>('journal.record', { record });
}

/** Answers once the decision (and the picture, when one is given) is on disk. */
export async function appendDecision(record: JournalRecord, picture: { format: string; base64: string } | null): Promise<boolean> {
	const answer = await invoke<{ written: boolean }>('journal.decision', picture === null ? { record } : { record, picture });
	return answer?.written === true;
}

export function endJournal(): Promise<void> {
	return invoke<void>('journal.end');
}

export function journalState(): Promise<JournalState> {
	return invoke<JournalState>('journal.state');
}

export function recordedSessions(): Promise<RecordedSession[]> {
	return invoke<RecordedSession[]>('journal.sessions');
}

export function deleteSession(folder: string): Promise<void> {
	return invoke<void>('journal.delete', { folder });
}

/** Asks where, then writes the report and the records; null when the person cancelled. */
export function exportSession(folder: string): Promise<{ html: string; jsonl: string } | null> {
	return invoke<{ html: string; jsonl: string } | null>('journal.export', { folder });
}

/** How far an export has come: records done, or done. */
export function onExportProgress(callback: (progress: { folder: string; records?: number; done?: boolean }) => void): () => void {
	return listen<{ folder: string; records?: number; done?: boolean }>('journal://export', callback);
}

/** How many days sessions are kept; with `days`, sets it first. */
export async function journalRetention(days?: number): Promise<number> {
	const answer = await invoke<{ days: number }>('journal.retention', days === undefined ? {} : { days });
	return answer.days;
}
