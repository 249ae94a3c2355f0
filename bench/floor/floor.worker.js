// The worker of the decode floor: the socket, the parsing, the decoding at
// the tile's size (the way the deck's worker does each of them), nothing else.
let tile = { width: 216, height: 122 };
let devices = [];
const decoding = new Set();
const waiting = new Map();

function bytesOf(text) {
	const binary = atob(text);
	const bytes = new Uint8Array(binary.length);
	for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
	return bytes;
}

function fit(width, height) {
	const scale = Math.min(tile.width / width, tile.height / height, 1);
	return { resizeWidth: Math.max(1, Math.round(width * scale)), resizeHeight: Math.max(1, Math.round(height * scale)) };
}

async function decode(device, image) {
	decoding.add(device);
	try {
		const bytes = bytesOf(image.base64);
		const blob = new Blob([bytes], { type: `image/${image.format}` });
		// A PNG says its size in its header: it is decoded once, at the tile's size.
		const view = new DataView(bytes.buffer);
		const png = bytes.length > 24 && view.getUint32(0) === 0x89504e47;
		const bitmap = png
			? await createImageBitmap(blob, { ...fit(view.getUint32(16), view.getUint32(20)), resizeQuality: 'medium' })
			: await createImageBitmap(blob);
		self.postMessage({ device, bitmap }, [bitmap]);
	} catch {
		self.postMessage({ failed: true });
	} finally {
		decoding.delete(device);
		const next = waiting.get(device);
		if (next) {
			waiting.delete(device);
			void decode(device, next);
		}
	}
}

self.onmessage = (event) => {
	tile = event.data.tile;
	const socket = new WebSocket(event.data.bridge);
	socket.onopen = () => socket.send(JSON.stringify({ type: 'requestDevices' }));
	socket.onmessage = (message) => {
		const m = JSON.parse(message.data);
		if (m.type === 'devices' && devices.length === 0) {
			devices = m.devices.map((d) => d.id);
			self.postMessage({ devices });
			const ask = () => {
				for (const id of devices) socket.send(JSON.stringify({ type: 'captureFrame', device: id }));
			};
			ask();
			setInterval(ask, 1500);
		} else if (m.type === 'frame') {
			const { device, image } = m.frame;
			if (decoding.has(device)) waiting.set(device, image);
			else void decode(device, image);
		}
	};
};
