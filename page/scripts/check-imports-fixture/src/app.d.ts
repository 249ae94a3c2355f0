declare global {
	interface Window {
		__veloranIpc?: { invoke(op: string): Promise<unknown> };
	}
}
export {};
