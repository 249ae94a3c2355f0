export const directTransport = (url: string) => new WebSocket(url);
