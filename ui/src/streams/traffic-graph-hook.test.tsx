// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import { setTrafficWorkerClientForTest, TrafficWorkerClient, useTrafficGraphData, type WorkerLike } from './traffic-graph';
import type { ToWorker } from './traffic-sampler';

let posted: ToWorker[];
let worker: WorkerLike | null;
let terminated: number;
let hidden = false;

beforeEach(() => {
  posted = [];
  terminated = 0;
  hidden = false;
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  setTrafficWorkerClientForTest(
    new TrafficWorkerClient(() => {
      worker = {
        postMessage: (m) => posted.push(m),
        terminate: () => terminated++,
        onmessage: null,
        onerror: null,
      };
      return worker;
    }),
  );
});
afterEach(() => {
  cleanup();
  setTrafficWorkerClientForTest(null);
});

const snapshot = (up: number) =>
  act(() =>
    worker!.onmessage!({
      data: {
        type: 'snapshot',
        dataPoints: [{ up, down: 0, timestamp: 1 }],
        samplerStats: { rawBufferSize: 1, compressedBufferSize: 0, compressionQueueSize: 1, totalMemoryPoints: 1 },
        lastTimestamp: 1,
      },
    } as never),
  );

async function setHidden(h: boolean) {
  hidden = h;
  await act(async () => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

describe('traffic graph data', () => {
  it('keeps the history while hidden, ignores snapshots then, and asks for a fresh one when shown again', async () => {
    const { result, unmount } = renderHook(() => useTrafficGraphData());
    expect(posted.map((m) => m.type)).toEqual(['init', 'requestSnapshot']);
    snapshot(5);
    expect(result.current.graphData.dataPoints.map((p) => p.up)).toEqual([5]);
    expect(result.current.samplerStats.rawBufferSize).toBe(1);

    await setHidden(true);
    snapshot(6);
    expect(result.current.graphData.dataPoints.map((p) => p.up)).toEqual([5]);
    expect(terminated).toBe(0);

    posted.length = 0;
    await setHidden(false);
    expect(posted.map((m) => m.type)).toEqual(['requestSnapshot']);

    act(() => result.current.graphData.requestRange(30));
    expect(posted.at(-1)).toEqual({ type: 'setRange', minutes: 30 });
    unmount();
    expect(terminated).toBe(1);
  });

  it('a disabled graph shows no points and holds no worker', () => {
    const { result } = renderHook(() => useTrafficGraphData({ enabled: false }));
    expect(result.current.graphData.dataPoints).toEqual([]);
    expect(posted).toEqual([]);
  });
});
