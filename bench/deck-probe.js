// Probe that bench/deck installs in the deck page through WebDriver's
// execute script (this file is the body of the function it runs, called with
// one options object: { frameChain }). It keeps everything on
// window.__deckBench and returns what the engine supports.
//
//  - Main-thread stalls: a setTimeout(0) chain records the largest gap
//    between two of its ticks. Nothing else can run on the page's main
//    thread while a task, a style/layout/paint pass or a collection holds
//    it, so the largest gap bounds the longest of those from above (within
//    the timer clamp, whose typical size the median gap shows). When
//    asked, a requestAnimationFrame chain does the same for rendering
//    opportunities (it asks for a rendering update every frame, so it is
//    not free). 'longtask' entries are observed where the engine has them.
//  - What reached the page: a MutationObserver counts every frame a device
//    tile showed, every telemetry row put into the log, and every change of
//    chat text. A tile shows a frame when an <img> in it appears or gets a
//    new src, or when any element in it appears with, or gets a new value
//    of, the attribute data-frame (a tile that draws into a <canvas> sets it
//    to a sequence number with each frame it shows).
//
// `reset()` starts a new measuring window: maxima and counters go back to
// zero, the chains keep running.

if (window.__deckBench) return window.__deckBench.supported;
const options = arguments[0] || {};

const LONG_MS = 50;
const now = () => performance.now();

const supported = {
	longtask:
		typeof PerformanceObserver === 'function' &&
		Array.isArray(PerformanceObserver.supportedEntryTypes) &&
		PerformanceObserver.supportedEntryTypes.includes('longtask'),
	entryTypes:
		typeof PerformanceObserver === 'function' && Array.isArray(PerformanceObserver.supportedEntryTypes)
			? PerformanceObserver.supportedEntryTypes.slice()
			: [],
	memory: typeof performance.memory === 'object' && performance.memory !== null
};

function gauge() {
	return { max: 0, maxAt: 0, over: 0, excess: 0, ticks: 0, intervals: [] };
}

const b = {
	supported,
	windowStart: now(),
	timer: gauge(),
	frame: gauge(),
	longtask: { max: 0, count: 0, total: 0 },
	frames: 0,
	rows: 0,
	chatUpdates: 0,
	reset() {
		b.windowStart = now();
		b.timer = gauge();
		b.frame = gauge();
		b.longtask = { max: 0, count: 0, total: 0 };
		b.frames = 0;
		b.rows = 0;
		b.chatUpdates = 0;
	},
	report() {
		const summary = (g) => {
			const sorted = g.intervals.slice().sort((x, y) => x - y);
			return {
				max: g.max,
				maxAt: g.maxAt ? (g.maxAt - b.windowStart) / 1000 : null,
				over: g.over,
				excess: g.excess,
				ticks: g.ticks,
				median: sorted.length ? sorted[Math.floor(sorted.length / 2)] : null
			};
		};
		const chat = document.querySelector('section[aria-label="Agent chat"]');
		return {
			seconds: (now() - b.windowStart) / 1000,
			timer: summary(b.timer),
			frame: summary(b.frame),
			longtask: supported.longtask ? { ...b.longtask } : null,
			received: { frames: b.frames, rows: b.rows, chatUpdates: b.chatUpdates },
			dom: counts(),
			agentBusy: chat ? chat.querySelector('[role="status"]') !== null : null,
			heap: supported.memory ? performance.memory.usedJSHeapSize : null
		};
	}
};
window.__deckBench = b;

function record(g, gap, at) {
	g.ticks++;
	if (gap > g.max) {
		g.max = gap;
		g.maxAt = at;
	}
	if (gap > LONG_MS) {
		g.over++;
		g.excess += gap - LONG_MS;
	}
	// A sample of ordinary intervals, enough for a median.
	if (g.intervals.length < 4096) g.intervals.push(gap);
	else g.intervals[g.ticks % 4096] = gap;
}

let lastTimer = now();
(function timerTick() {
	const t = now();
	record(b.timer, t - lastTimer, t);
	lastTimer = t;
	setTimeout(timerTick, 0);
})();

let lastFrame = null;
function frameTick(t) {
	if (lastFrame !== null) record(b.frame, t - lastFrame, t);
	lastFrame = t;
	requestAnimationFrame(frameTick);
}
if (options.frameChain === true) requestAnimationFrame(frameTick);

if (supported.longtask) {
	new PerformanceObserver((list) => {
		for (const entry of list.getEntries()) {
			b.longtask.count++;
			b.longtask.total += entry.duration;
			if (entry.duration > b.longtask.max) b.longtask.max = entry.duration;
		}
	}).observe({ type: 'longtask', buffered: false });
}

function counts() {
	const q = (selector) => document.querySelectorAll(selector).length;
	return {
		tiles: q('article.tile'),
		images: q('article.tile img'),
		frameElements: q('article.tile [data-frame]'),
		// Tiles that show a picture, whichever way they draw it.
		shown: [...document.querySelectorAll('article.tile')].filter((t) => t.querySelector('img, [data-frame]') !== null)
			.length,
		rows: q('section[aria-label="Telemetry"] ol > li'),
		chat: q('section[aria-label="Agent chat"] article.message'),
		chatMine: q('section[aria-label="Agent chat"] article.message.mine'),
		pending: q('section[aria-label="Pending clearance"] .cards > *')
	};
}

const inTile = (node) => node.nodeType === 1 && node.closest('article.tile') !== null;
const isTileImage = (node) => node.nodeType === 1 && node.tagName === 'IMG' && inTile(node);
// An element that appears in a tile: a picture if it is an <img> or carries
// data-frame; a container put in whole counts each one inside it.
const framesIn = (node) => {
	let n = inTile(node) && (node.tagName === 'IMG' || node.hasAttribute('data-frame')) ? 1 : 0;
	for (const inner of node.querySelectorAll('img, [data-frame]')) if (inTile(inner)) n++;
	return n;
};
const isLogRow = (node) =>
	node.nodeType === 1 && node.tagName === 'LI' && node.parentElement !== null &&
	node.parentElement.closest('section[aria-label="Telemetry"]') !== null &&
	node.parentElement.tagName === 'OL';
const inChat = (node) => {
	const element = node.nodeType === 1 ? node : node.parentElement;
	return element !== null && element.closest('section[aria-label="Agent chat"] [role="log"]') !== null;
};

new MutationObserver((records) => {
	for (const r of records) {
		if (r.type === 'attributes') {
			// Only a new value counts: setting the same one again shows nothing new.
			const value = r.target.getAttribute(r.attributeName);
			if (value === r.oldValue || value === null) continue;
			if (r.attributeName === 'src' ? isTileImage(r.target) : inTile(r.target)) b.frames++;
			continue;
		}
		if (r.type === 'characterData') {
			if (inChat(r.target)) b.chatUpdates++;
			continue;
		}
		for (const node of r.addedNodes) {
			if (node.nodeType !== 1) {
				if (inChat(node)) b.chatUpdates++;
				continue;
			}
			const frames = framesIn(node);
			if (frames > 0) b.frames += frames;
			else if (isLogRow(node)) b.rows++;
			else {
				// A container put in whole: the list that replaces the
				// stand-by line, a new chat message.
				for (const li of node.querySelectorAll('li')) if (isLogRow(li)) b.rows++;
				if (inChat(node)) b.chatUpdates++;
			}
		}
	}
}).observe(document.body, {
	subtree: true,
	childList: true,
	characterData: true,
	attributes: true,
	attributeOldValue: true,
	attributeFilter: ['src', 'data-frame']
});

return supported;
