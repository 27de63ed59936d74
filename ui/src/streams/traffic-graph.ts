// The page's side of the traffic sampler: one worker per page load, kept while any graph or
// traffic stream uses it.
import { useCallback, useEffect, useState } from 'react';

import {
  emptyStats,
  samplerConfig,
  type SamplerStats,
  type SnapshotMessage,
  type ToWorker,
  type TrafficPoint,
} from './traffic-sampler';
import { useVisibility } from './visibility';

export interface WorkerLike {
  postMessage(message: ToWorker): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<SnapshotMessage>) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

function defaultWorker(): WorkerLike | null {
  if (typeof window === 'undefined' || typeof Worker === 'undefined') return null;
  return new Worker(new URL('./traffic.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;
}

type SnapshotListener = (m: SnapshotMessage) => void;

export class TrafficWorkerClient {
  private worker: WorkerLike | null = null;
  private range = samplerConfig.defaultRangeMinutes;
  private listeners = new Set<SnapshotListener>();

  constructor(private readonly create: () => WorkerLike | null = defaultWorker) {}

  start(rangeMinutes?: number) {
    if (rangeMinutes !== undefined) this.range = rangeMinutes;
    if (this.worker) return;
    const worker = this.create();
    if (!worker) return;
    this.worker = worker;
    worker.onmessage = (e) => {
      if (e.data?.type !== 'snapshot') return;
      for (const l of this.listeners) l(e.data);
    };
    worker.onerror = (e) => debugLog('[TrafficWorkerClient] worker error', e);
    worker.postMessage({ type: 'init', config: { ...samplerConfig, defaultRangeMinutes: this.range } });
  }

  stop() {
    this.worker?.terminate();
    this.worker = null;
  }

  running() {
    return this.worker !== null;
  }

  onSnapshot(listener: SnapshotListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  appendData(sample: { up?: number; down?: number }) {
    this.start();
    this.worker?.postMessage({ type: 'append', payload: { up: sample.up ?? 0, down: sample.down ?? 0, timestamp: Date.now() } });
  }

  setRange(minutes: number) {
    this.range = minutes;
    this.worker?.postMessage({ type: 'setRange', minutes });
  }

  requestSnapshot() {
    this.start();
    this.worker?.postMessage({ type: 'requestSnapshot' });
  }
}

function debugLog(...args: unknown[]) {
  const flag = (globalThis as { __PELMAR_ENABLE_DEBUG_LOGS__?: unknown }).__PELMAR_ENABLE_DEBUG_LOGS__;
  if (flag === true) console.debug(...args);
}

// Counts the users of the worker; the last one to leave stops it and its history goes.
export class ReferenceCounter {
  private count = 0;
  constructor(private readonly onZero: () => void) {}
  acquire() {
    this.count += 1;
  }
  release() {
    if (this.count === 0) return;
    this.count -= 1;
    if (this.count === 0) this.onZero();
  }
  get value() {
    return this.count;
  }
}

let client: TrafficWorkerClient | null = null;
let references: ReferenceCounter | null = null;

export function trafficWorkerClient(): TrafficWorkerClient {
  client ??= new TrafficWorkerClient();
  return client;
}

export function trafficWorkerReferences(): ReferenceCounter {
  references ??= new ReferenceCounter(() => trafficWorkerClient().stop());
  return references;
}

// Tests swap the worker for one of their own.
export function setTrafficWorkerClientForTest(c: TrafficWorkerClient | null) {
  client?.stop();
  client = c;
  references = null;
}

let currentRange = samplerConfig.defaultRangeMinutes;

export function useTrafficGraphData({ subscribe = true, enabled = true }: { subscribe?: boolean; enabled?: boolean } = {}) {
  const visible = useVisibility();
  const [dataPoints, setDataPoints] = useState<TrafficPoint[]>([]);
  const [samplerStats, setSamplerStats] = useState<SamplerStats>(emptyStats);

  // Holding the worker does not depend on visibility: hiding the window keeps the history.
  useEffect(() => {
    if (!enabled) return;
    const refs = trafficWorkerReferences();
    refs.acquire();
    trafficWorkerClient().start(currentRange);
    return () => refs.release();
  }, [enabled]);

  useEffect(() => {
    if (!enabled || !subscribe) return;
    const c = trafficWorkerClient();
    const off = c.onSnapshot((m) => {
      if (!visible) return;
      setDataPoints(m.dataPoints);
      setSamplerStats(m.samplerStats);
    });
    if (visible) c.requestSnapshot();
    return off;
  }, [enabled, subscribe, visible]);

  const requestRange = useCallback((minutes: number) => {
    currentRange = minutes;
    trafficWorkerClient().setRange(minutes);
  }, []);
  const appendData = useCallback((sample: { up?: number; down?: number }) => trafficWorkerClient().appendData(sample), []);

  return {
    graphData: { dataPoints: enabled ? dataPoints : [], requestRange, appendData },
    samplerStats,
  };
}
