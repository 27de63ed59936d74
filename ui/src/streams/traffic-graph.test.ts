import { describe, expect, it, vi } from 'vitest';

import { ReferenceCounter, TrafficWorkerClient, type WorkerLike } from './traffic-graph';

function fakeWorker() {
  const w: WorkerLike & { posted: unknown[]; terminated: boolean } = {
    posted: [],
    terminated: false,
    postMessage(m) {
      this.posted.push(m);
    },
    terminate() {
      this.terminated = true;
    },
    onmessage: null,
    onerror: null,
  };
  return w;
}

describe('traffic worker client', () => {
  it('starts one worker with the range, forwards snapshots, and loses it on stop', () => {
    const workers: ReturnType<typeof fakeWorker>[] = [];
    const c = new TrafficWorkerClient(() => {
      const w = fakeWorker();
      workers.push(w);
      return w;
    });
    const seen = vi.fn();
    c.onSnapshot(seen);
    c.start(30);
    c.appendData({ up: 5 });
    c.setRange(60);
    expect(workers).toHaveLength(1);
    const [w] = workers;
    expect(w.posted[0]).toMatchObject({ type: 'init', config: { defaultRangeMinutes: 30, compressionRatio: 5 } });
    expect(w.posted[1]).toMatchObject({ type: 'append', payload: { up: 5, down: 0 } });
    expect(w.posted[2]).toEqual({ type: 'setRange', minutes: 60 });
    w.onmessage!({ data: { type: 'snapshot', dataPoints: [], samplerStats: {}, lastTimestamp: null } } as never);
    expect(seen).toHaveBeenCalledTimes(1);
    c.stop();
    expect(w.terminated).toBe(true);
    // A later append starts a fresh worker at the last range.
    c.appendData({ down: 1 });
    expect(workers).toHaveLength(2);
    expect(workers[1].posted[0]).toMatchObject({ type: 'init', config: { defaultRangeMinutes: 60 } });
  });

  it('does nothing where no worker can run', () => {
    const c = new TrafficWorkerClient(() => null);
    c.appendData({ up: 1 });
    c.requestSnapshot();
    expect(c.running()).toBe(false);
  });

  it('the reference count stops the worker only when the last user leaves', () => {
    const onZero = vi.fn();
    const r = new ReferenceCounter(onZero);
    r.acquire();
    r.acquire();
    r.release();
    expect(onZero).not.toHaveBeenCalled();
    r.release();
    r.release();
    expect(onZero).toHaveBeenCalledTimes(1);
  });
});
