// The one clock the tiles read their health against. It ticks once a second
// while at least one tile watches it and the page is visible, and not at all
// otherwise, so a hidden or signed-out deck costs nothing.

export const HEALTH_TICK_MS = 1000;

export class HealthClock {
	#now = $state.raw(Date.now());
	#watchers = 0;
	#timer: ReturnType<typeof setInterval> | null = null;
	#onVisibility = () => this.#follow();

	/** The page clock in milliseconds, as of the last tick. */
	get now() {
		return this.#now;
	}

	/** Starts the ticks for one more watcher; the function returned stops them for it. */
	watch(): () => void {
		this.#watchers += 1;
		if (this.#watchers === 1) {
			document.addEventListener('visibilitychange', this.#onVisibility);
			this.#follow();
		}
		let watching = true;
		return () => {
			if (!watching) return;
			watching = false;
			this.#watchers -= 1;
			if (this.#watchers > 0) return;
			document.removeEventListener('visibilitychange', this.#onVisibility);
			this.#stop();
		};
	}

	#follow(): void {
		if (document.visibilityState === 'hidden') {
			this.#stop();
			return;
		}
		this.#now = Date.now();
		this.#timer ??= setInterval(() => (this.#now = Date.now()), HEALTH_TICK_MS);
	}

	#stop(): void {
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = null;
	}
}

export const healthClock = new HealthClock();
