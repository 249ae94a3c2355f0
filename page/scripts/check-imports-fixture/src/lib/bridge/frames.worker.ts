const socket = new WebSocket('ws://127.0.0.1:7878');
socket.onmessage = (event) => self.postMessage(event.data);
