// A test may hand the client a stand-in transport and stand in for the host.
import type { directTransport } from '$lib/bridge/transport';

window.__veloranIpc = { invoke: async () => '1.0.0', listen: () => () => {} };
export type Fake = typeof directTransport;
