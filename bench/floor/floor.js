// The page's side of the decode floor: one canvas per device, a 2D drawImage
// of each bitmap the worker sends (as the deck's tiles draw theirs), and the
// counts, posted to the server that serves this page.
const params = new URLSearchParams(location.search);
const tile = { width: Number(params.get('w')) || 216, height: Number(params.get('h')) || 122 };
const canvases = new Map();
const counts = { devices: 0, shown: 0, frames: 0, failed: 0 };

const worker = new Worker('floor.worker.js');
worker.postMessage({ bridge: params.get('bridge') || 'ws://127.0.0.1:7878', tile });
worker.onmessage = (event) => {
	const m = event.data;
	if (m.devices) {
		const tiles = document.getElementById('tiles');
		for (const id of m.devices) {
			const canvas = document.createElement('canvas');
			canvas.width = tile.width;
			canvas.height = tile.height;
			canvas.style.width = `${tile.width / devicePixelRatio}px`;
			canvas.style.height = `${tile.height / devicePixelRatio}px`;
			tiles.append(canvas);
			canvases.set(id, { canvas, shown: false });
		}
		counts.devices = m.devices.length;
		return;
	}
	if (m.failed) {
		counts.failed += 1;
		return;
	}
	const entry = canvases.get(m.device);
	if (!entry) {
		m.bitmap.close();
		return;
	}
	const context = entry.canvas.getContext('2d');
	context.clearRect(0, 0, entry.canvas.width, entry.canvas.height);
	context.drawImage(m.bitmap, 0, 0);
	m.bitmap.close();
	counts.frames += 1;
	if (!entry.shown) {
		entry.shown = true;
		counts.shown += 1;
	}
};

setInterval(() => {
	fetch('/__floor', { method: 'POST', body: JSON.stringify(counts) }).catch(() => {});
}, 1000);
