import { directTransport } from './transport';
import { workerTransport } from '$lib/bridge/worker-transport';
import { pictures } from './pictures.svelte';
import type { Device } from './protocol';

export const bridge = { directTransport, workerTransport, pictures, devices: [] as Device[] };
