// The development daemon put together: devices, agent, clearance, chat and
// relay behind the bridge, and the answer to each message a page sends.

import { randomUUID } from 'node:crypto';
import type { ActionLogEntry, DaemonMessage, EncodedImage } from './wire.ts';
import { isControlMode } from './wire.ts';
import type { Options } from './options.ts';
import { createRandom } from './random.ts';
import { openDevices, type DaemonDevice } from './daemon-devices.ts';
import { Clearance } from './clearance.ts';
import { Agent } from './agent.ts';
import { Chat, type ChatTool } from './chat.ts';
import { Relay } from './relay.ts';
import { startBridge, type Bridge, type IncomingMessage, type Peer } from './bridge-server.ts';
import { errorLine, log } from '../../shared/log.ts';

export interface Daemon {
	readonly url: string;
	readonly port: number;
	readonly sessionId: string;
	/** What went out to the pages so far; read by benchmarks. */
	stats(): DaemonStats;
	close(): Promise<void>;
}

export interface DaemonStats {
	/** "captureFrame" messages received, for a listed device. */
	captureRequests: number;
	/** "frame" messages sent, and their size as JSON text. */
	framesSent: number;
	frameBytes: number;
	/** Requests left unanswered because the page had not yet taken the earlier frames. */
	framesSkipped: number;
}

/** The one-line form of the stats, as logged on SIGUSR2. */
export function describeStats(s: DaemonStats): string {
	return `stats: ${s.framesSent} frames sent (${s.frameBytes} bytes), ${s.captureRequests} capture requests, ${s.framesSkipped} skipped while the page was behind`;
}

function describe(entry: ActionLogEntry): string {
	const r = entry.result;
	const outcome = r.ok ? r.kind : `failed (${r.error.code})`;
	return `${entry.action.device}: ${entry.summary} → ${outcome}${entry.gated ? ' [gated]' : ''}`;
}

export async function startDaemon(options: Options): Promise<Daemon> {
	const seed = options.seed ?? Math.floor(Math.random() * 2 ** 32);
	const random = createRandom(seed);
	// Ids stay unique across runs even with a fixed seed: a page keeps its log when the daemon restarts.
	const sessionId = randomUUID();
	const idPrefix = sessionId.slice(0, 8);

	const set = await openDevices(options.devices, options.frameSize, options.browsers);
	const devices = set.devices;
	const byId = new Map<string, DaemonDevice>(devices.map((d) => [d.id, d]));
	const deviceList = devices.map((d) => d.device);
	if (set.shopUrl) log(`shop page at ${set.shopUrl}`);
	const frameFailures = new Set<string>();

	let bridge: Bridge | null = null;
	const broadcast = (message: DaemonMessage) => bridge?.broadcast(message);

	const clearance = new Clearance(
		options.mode,
		{
			requested(approval) {
				log(`clearance requested ${approval.id}: ${approval.action.device}: ${approval.summary}`);
				broadcast({ type: 'approvalRequested', approval });
			},
			resolved(id, verdict) {
				log(`clearance ${id} ${verdict.approve ? 'approved' : `denied${verdict.reason ? ` (${verdict.reason})` : ''}`}`);
				broadcast({ type: 'approvalResolved', id });
			}
		},
		idPrefix
	);

	const agent = new Agent({
		devices,
		clearance,
		random,
		idPrefix,
		onLogged(entry) {
			if (options.verbose) log(`action ${describe(entry)}`);
			broadcast({ type: 'actionLogged', entry });
		}
	});

	const chat = new Chat({
		stepMs: options.chatStepMs,
		focusDevice: () => devices[0]?.device ?? null,
		onTool(tool: ChatTool, deviceId: string) {
			const d = byId.get(deviceId);
			if (d) agent.enqueue(deviceId, d.chatPlan(tool));
		}
	});

	const relay = new Relay();
	const stats: DaemonStats = { captureRequests: 0, framesSent: 0, frameBytes: 0, framesSkipped: 0 };

	const handle = (peer: Peer, m: IncomingMessage) => {
		switch (m.type) {
			case 'requestDevices':
				peer.send({ type: 'devices', devices: deviceList });
				return;
			case 'captureFrame': {
				const d = typeof m.device === 'string' ? byId.get(m.device) : undefined;
				if (!d) return;
				stats.captureRequests++;
				if (peer.congested) {
					stats.framesSkipped++;
					return;
				}
				const send = (image: EncodedImage) => {
					const text = JSON.stringify({ type: 'frame', frame: { device: d.id, image } });
					peer.sendText(text);
					stats.framesSent++;
					stats.frameBytes += text.length;
				};
				const image = d.frame(Date.now());
				if (!(image instanceof Promise)) {
					send(image);
					return;
				}
				image.then(
					(img) => {
						frameFailures.delete(d.id);
						send(img);
					},
					(error: unknown) => {
						// Said once per spell of failures, not at every request.
						if (!frameFailures.has(d.id)) log(`no frame from ${d.id}: ${errorLine(error)}`);
						frameFailures.add(d.id);
					}
				);
				return;
			}
			case 'setMode':
			// The same change under the name the daemon reports it with, for tools that speak for the daemon.
			case 'modeChanged': {
				if (!isControlMode(m.mode)) return;
				if (clearance.setMode(m.mode)) log(`mode ${m.mode}`);
				broadcast({ type: 'modeChanged', mode: clearance.mode });
				return;
			}
			case 'decide': {
				const d = m.decision as Record<string, unknown> | null | undefined;
				if (typeof d !== 'object' || d === null) return;
				if (typeof d.id !== 'string' || typeof d.approve !== 'boolean') return;
				const reason = typeof d.reason === 'string' ? d.reason : undefined;
				if (!clearance.decide(d.id, d.approve, reason)) log(`no pending clearance ${d.id}`);
				return;
			}
			case 'chat': {
				if (typeof m.text !== 'string' || m.text.trim() === '') return;
				const paths = Array.isArray(m.paths) ? m.paths.filter((p): p is string => typeof p === 'string') : [];
				const id = chat.start(peer, m.text.trim(), paths);
				log(`chat turn ${id} (${paths.length} path${paths.length === 1 ? '' : 's'} in scope)`);
				return;
			}
			case 'enableRelay': {
				const before = relay.address;
				const status = relay.enable(m.token, m.relayUrl);
				if (status.connected && relay.address !== before) log(`relay linked to ${relay.address}`);
				if (!status.connected) log(`relay not linked: ${status.error}`);
				broadcast({ type: 'relayStatus', ...status });
				return;
			}
			case 'disableRelay': {
				if (relay.address) log('relay unlinked');
				broadcast({ type: 'relayStatus', ...relay.disable() });
				return;
			}
			default:
			// Anything else is not for this daemon.
		}
	};

	try {
		bridge = await startBridge(options.bridgePort, {
			opened(peer) {
				log(`client ${peer.id} connected`);
				peer.send({ type: 'hello', sessionId, mode: clearance.mode });
				// Approvals outlive connections: a new page sees what is still waiting.
				for (const approval of clearance.pending()) peer.send({ type: 'approvalRequested', approval });
			},
			message: handle,
			closed(peer) {
				chat.cancel(peer);
				log(`client ${peer.id} disconnected`);
			}
		});
	} catch (error) {
		// A taken port: the browsers started for nothing end too.
		await set.close();
		throw error;
	}
	const b = bridge;

	log(`bridge listening on ${b.url}`);
	log(
		`session ${sessionId}, mode ${clearance.mode}, ${devices.length} device${devices.length === 1 ? '' : 's'}, seed ${seed}` +
			(options.actionIntervalMs > 0 ? `, an action every ${options.actionIntervalMs} ms` : ', agent idle')
	);
	agent.start(options.actionIntervalMs);

	return {
		url: b.url,
		port: b.port,
		sessionId,
		stats: () => ({ ...stats }),
		async close() {
			agent.stop();
			chat.stopAll();
			await b.close();
			await set.close();
		}
	};
}
