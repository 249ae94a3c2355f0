// Where the engine draws in software, every frame of an animation repaints
// each animated element, and a deck full of pulsing dots and flashing tiles
// then costs more than its live screens. There the page's motion runs on a
// beat: each animation samples its own curve once a beat, five times a
// second for small things and four times for large ones. And the engine repaints,
// in one go, the box around everything that changed since it last drew: two
// dots at opposite ends of the window cost the whole window. So the window
// is cut into vertical bands, and the animations of a band change in a phase
// of the beat of their own, a few 60 Hz frames after the band to its left:
// a frame repaints the changed things of one band only. Each animation
// changes only opacities (see the theme's stylesheet): a changing shadow or
// transform repaints the whole column it is in.

export const MOTION_BEAT_MS = 200;
/** The beat of animations on boxes larger than SMALL_BOX_PX. */
export const LARGE_BEAT_MS = 250;
const SMALL_BOX_PX = 64 * 64;
/** Bands of the window, each a phase of the beat. */
export const MOTION_PHASES = 6;

/** The start of a beat of `beatMs` at or before `time` in phase `phase` (ms on the document's timeline). */
export function onBeat(time: number, phase = 0, beatMs = MOTION_BEAT_MS): number {
	const offset = ((phase % MOTION_PHASES) * MOTION_BEAT_MS) / MOTION_PHASES;
	return Math.floor((time - offset) / beatMs) * beatMs + offset;
}

interface Pace {
	phase: number;
	beatMs: number;
}

/** The band of the window that holds the middle of `box`, and the beat for its size. */
export function paceFor(box: { left: number; width: number; height: number }, windowWidth: number): Pace {
	const middle = box.left + box.width / 2;
	const band = windowWidth > 0 ? Math.floor((middle / windowWidth) * MOTION_PHASES) : 0;
	return {
		phase: Math.min(MOTION_PHASES - 1, Math.max(0, band)),
		beatMs: box.width * box.height > SMALL_BOX_PX ? LARGE_BEAT_MS : MOTION_BEAT_MS
	};
}

/** An easing that holds each value for one beat over an animation of `durationMs`. */
export function beatEasing(durationMs: number, beatMs = MOTION_BEAT_MS): string {
	return `steps(${Math.max(1, Math.round(durationMs / beatMs))})`;
}

let paced = false;
const paces = new WeakMap<Animation, Pace>();

function pace(animation: Animation): void {
	if (paces.has(animation)) return;
	const effect = animation.effect;
	const target = effect instanceof KeyframeEffect ? effect.target : null;
	const box = target?.getBoundingClientRect() ?? { left: 0, width: 0, height: 0 };
	const { phase, beatMs } = paceFor(box, target?.ownerDocument.defaultView?.innerWidth ?? 0);
	paces.set(animation, { phase, beatMs });
	const duration = effect?.getComputedTiming().duration;
	if (effect === null || effect === undefined || typeof duration !== 'number' || duration <= 0) return;
	effect.updateTiming({ easing: beatEasing(duration, beatMs) });
	// An animation that has only just started gets its start time when the
	// engine is ready to show it.
	const align = () => {
		if (animation.startTime !== null) animation.startTime = onBeat(Number(animation.startTime), phase, beatMs);
	};
	if (animation.startTime !== null) align();
	else animation.ready.then(align, () => {});
}

/**
 * Animations of what comes and goes often (log rows, cards, the chat's
 * working dots, menus), which the page leaves to the engine: an
 * animation that script has held keeps its element alive in this engine
 * after the element left the document, so a log that animated each new row
 * grew by every row it ever showed. Their stylesheets step them instead.
 */
export const UNPACED_ANIMATIONS: ReadonlySet<string> = new Set(['fade-in', 'fade-up', 'blink']);

/** The animations of the element that an animationstart event names, or of its pseudo-element. */
function startedAnimations(event: AnimationEvent): Animation[] {
	const target = event.target;
	if (!(target instanceof Element) || UNPACED_ANIMATIONS.has(event.animationName)) return [];
	if (!event.pseudoElement) return target.getAnimations();
	return target
		.getAnimations({ subtree: true })
		.filter((animation) => {
			const effect = animation.effect;
			return effect instanceof KeyframeEffect && effect.target === target && effect.pseudoElement === event.pseudoElement;
		});
}

/** Paces every animation of the document, those running and those yet to start; returns the undo. */
export function paceMotion(doc: Document): () => void {
	doc.getAnimations().forEach((animation) => {
		if (!UNPACED_ANIMATIONS.has((animation as CSSAnimation).animationName)) pace(animation);
	});
	paced = true;
	// Pseudo-elements' animations start on their element.
	const paceStarted = (event: Event) => startedAnimations(event as AnimationEvent).forEach(pace);
	doc.addEventListener('animationstart', paceStarted, true);
	return () => {
		paced = false;
		doc.removeEventListener('animationstart', paceStarted, true);
	};
}

/** Plays an animation again from its start, on its beat while motion is paced. */
export function replay(animation: Animation): void {
	const now = animation.timeline?.currentTime;
	const pace = paces.get(animation);
	if (paced && typeof now === 'number') animation.startTime = onBeat(Number(now), pace?.phase, pace?.beatMs);
	else animation.currentTime = 0;
	animation.play();
}
