// Where the engine draws in software, every frame of an animation repaints
// each animated element, and a deck full of pulsing dots and flashing tiles
// then costs more than its live screens. There the page's motion runs on a
// common beat of ten frames a second: each animation samples its own curve
// once a beat, and every one starts on a beat, so their frames coincide and
// the engine draws at most ten times a second for all of them together.

export const MOTION_BEAT_MS = 100;

/** The beat at or before `time` (ms on the document's timeline). */
export function onBeat(time: number, beatMs = MOTION_BEAT_MS): number {
	return Math.floor(time / beatMs) * beatMs;
}

/** An easing that holds each value for one beat over an animation of `durationMs`. */
export function beatEasing(durationMs: number, beatMs = MOTION_BEAT_MS): string {
	return `steps(${Math.max(1, Math.round(durationMs / beatMs))})`;
}

let paced = false;
const seen = new WeakSet<Animation>();

function pace(animation: Animation): void {
	if (seen.has(animation)) return;
	seen.add(animation);
	const effect = animation.effect;
	const duration = effect?.getComputedTiming().duration;
	if (effect === null || effect === undefined || typeof duration !== 'number' || duration <= 0) return;
	effect.updateTiming({ easing: beatEasing(duration) });
	// An animation that has only just started gets its start time when the
	// engine is ready to show it.
	const align = () => {
		if (animation.startTime !== null) animation.startTime = onBeat(Number(animation.startTime));
	};
	if (animation.startTime !== null) align();
	else animation.ready.then(align, () => {});
}

/** Paces every animation of the document, those running and those yet to start; returns the undo. */
export function paceMotion(doc: Document): () => void {
	const paceAll = () => doc.getAnimations().forEach(pace);
	paceAll();
	paced = true;
	// Pseudo-elements' animations start on their element: look at all of them.
	doc.addEventListener('animationstart', paceAll, true);
	return () => {
		paced = false;
		doc.removeEventListener('animationstart', paceAll, true);
	};
}

/** Plays an animation again from its start, on a beat while motion is paced. */
export function replay(animation: Animation): void {
	const now = animation.timeline?.currentTime;
	if (paced && typeof now === 'number') animation.startTime = onBeat(now);
	else animation.currentTime = 0;
	animation.play();
}
