// Traffic and memory values from the core, at most one render per throttle window.
import { CoreStream } from '../services/cmds';
import { useStreamSubscription } from './subscription';
import { trafficWorkerClient, useTrafficGraphData } from './traffic-graph';

// Older cores send only the rates: a total they leave out is unknown, not 0.
export interface TrafficValue {
  up: number;
  down: number;
  upTotal?: number;
  downTotal?: number;
}

export interface MemoryValue {
  inuse: number;
  oslimit?: number;
}

const DUPLICATE_WINDOW_MS = 50;

// The core sometimes repeats a frame; dropping it early saves a render.
export class DuplicateFilter {
  private last?: { key: string; at: number };
  accept(key: string, at: number): boolean {
    if (this.last && this.last.key === key && at - this.last.at <= DUPLICATE_WINDOW_MS) return false;
    this.last = { key, at };
    return true;
  }
}

const trafficDuplicates = new DuplicateFilter();
const memoryDuplicates = new DuplicateFilter();
export const trafficFallback: TrafficValue = { up: 0, down: 0 };
export const memoryFallback: MemoryValue = { inuse: 0 };

const figure = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

// One frame of the core's traffic stream, or undefined when it carries no rates; a total
// that is missing or no number is left out.
export function readTraffic(raw: unknown): TrafficValue | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const o = raw as Record<string, unknown>;
  const up = figure(o.up);
  const down = figure(o.down);
  if (up === undefined || down === undefined) return undefined;
  const v: TrafficValue = { up, down };
  const upTotal = figure(o.upTotal);
  const downTotal = figure(o.downTotal);
  if (upTotal !== undefined) v.upTotal = upTotal;
  if (downTotal !== undefined) v.downTotal = downTotal;
  return v;
}

export const trafficKey = (v: TrafficValue) => `${v.up}:${v.down}:${v.upTotal ?? ''}:${v.downTotal ?? ''}`;

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function useTrafficData({ enabled = true }: { enabled?: boolean } = {}) {
  // Keeps the sampler alive so the graphs' history grows while traffic is watched.
  useTrafficGraphData({ subscribe: false, enabled });
  const { response, refresh } = useStreamSubscription<TrafficValue>({
    subscriptionKey: enabled ? 'getRuruvTraffic' : undefined,
    fallbackData: trafficFallback,
    connect: CoreStream.connect_traffic,
    throttleMs: 200,
    setupHandlers: ({ next, scheduleReconnect }) => ({
      handleMessage(text) {
        if (text.startsWith('Websocket error')) return scheduleReconnect();
        const v = readTraffic(parse(text));
        if (!v) return;
        if (!trafficDuplicates.accept(trafficKey(v), Date.now())) return;
        trafficWorkerClient().appendData({ up: v.up, down: v.down });
        next(v);
      },
    }),
  });
  return { response, refreshGetRuruvTraffic: refresh };
}

export function useMemoryData({ enabled = true }: { enabled?: boolean } = {}) {
  const { response, refresh } = useStreamSubscription<MemoryValue>({
    subscriptionKey: enabled ? 'getRuruvMemory' : undefined,
    fallbackData: memoryFallback,
    connect: CoreStream.connect_memory,
    throttleMs: 500,
    setupHandlers: ({ next, scheduleReconnect }) => ({
      handleMessage(text) {
        if (text.startsWith('Websocket error')) return scheduleReconnect();
        const v = parse(text) as MemoryValue | undefined;
        if (!v || typeof v !== 'object') return;
        if (!memoryDuplicates.accept(`${v.inuse}:${v.oslimit ?? ''}`, Date.now())) return;
        next(v);
      },
    }),
  });
  return { response, refreshGetRuruvMemory: refresh };
}
