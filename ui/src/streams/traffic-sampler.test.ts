import { describe, expect, it } from 'vitest';

import { SamplerHost, samplerConfig, type SnapshotMessage, TrafficSampler } from './traffic-sampler';

const MIN = 60_000;

// One point a second for `minutes`, ending at `end`; up counts the points.
function feed(s: TrafficSampler, end: number, minutes: number) {
  const n = minutes * 60;
  for (let i = 0; i < n; i++) {
    const t = end - (n - 1 - i) * 1000;
    s.add({ up: i, down: 2 * i, timestamp: t }, t);
  }
}

describe('traffic sampler', () => {
  it('a 60-minute range gives averages older than ten minutes, then the raw points of the last ten, in time order', () => {
    const s = new TrafficSampler();
    const end = 100 * MIN;
    feed(s, end, 70);
    const points = s.data(60, end);
    const times = points.map((p) => p.timestamp);
    expect(times).toEqual([...times].sort((a, b) => a - b));
    expect(times[0]).toBeGreaterThan(end - 60 * MIN);
    const older = points.filter((p) => p.timestamp <= end - 10 * MIN);
    const recent = points.filter((p) => p.timestamp > end - 10 * MIN);
    expect(recent).toHaveLength(600);
    // Fifty minutes of five-point averages: 600 of them, each the mean of its five.
    expect(older.length).toBeGreaterThanOrEqual(599);
    expect(older.length).toBeLessThanOrEqual(600);
    const first = older[0];
    expect(first.down).toBe(2 * first.up);
    expect(first).not.toHaveProperty('samples');
  });

  it('ranges up to ten minutes come from the raw points alone', () => {
    const s = new TrafficSampler();
    feed(s, 30 * MIN, 20);
    expect(s.data(5, 30 * MIN)).toHaveLength(300);
    expect(s.data(10, 30 * MIN)).toHaveLength(600);
  });

  it('keeps the buffers bounded and counts what it holds', () => {
    const s = new TrafficSampler();
    feed(s, 200 * MIN, 120);
    const st = s.stats();
    expect(st.rawBufferSize).toBe(600);
    expect(st.compressedBufferSize).toBe(720);
    expect(st.totalMemoryPoints).toBe(st.rawBufferSize + st.compressedBufferSize);
    expect(st.compressionQueueSize).toBeLessThan(samplerConfig.compressionRatio);
  });
});

// A hand-driven clock for the worker's timers.
function manualClock() {
  let now = 1_000_000;
  const timers: { at: number; fn: () => void; every?: number }[] = [];
  return {
    now: () => now,
    setTimeout: (fn: () => void, ms: number) => timers.push({ at: now + ms, fn }),
    setInterval: (fn: () => void, ms: number) => timers.push({ at: now + ms, fn, every: ms }),
    advance(ms: number) {
      const until = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        now = due.at;
        if (due.every) due.at += due.every;
        else timers.splice(timers.indexOf(due), 1);
        due.fn();
      }
      now = until;
    },
  };
}

describe('sampler worker', () => {
  it('snapshots at once on init, at most every 200 ms while data arrives, and on a tick only after a change', () => {
    const clock = manualClock();
    const sent: SnapshotMessage[] = [];
    const host = new SamplerHost((m) => sent.push(m), clock);
    host.handle({ type: 'init', config: samplerConfig });
    expect(sent).toHaveLength(1);
    expect(sent[0].samplerStats.totalMemoryPoints).toBe(0);

    host.handle({ type: 'append', payload: { up: 1 } });
    clock.advance(50);
    host.handle({ type: 'append', payload: { up: 2, down: 3 } });
    expect(sent).toHaveLength(1);
    clock.advance(150);
    expect(sent).toHaveLength(2);
    expect(sent[1].dataPoints.map((p) => [p.up, p.down])).toEqual([
      [1, 0],
      [2, 3],
    ]);
    expect(sent[1].lastTimestamp).toBe(clock.now() - 150);

    // Quiet seconds with unchanged data send nothing.
    clock.advance(3000);
    expect(sent).toHaveLength(2);
    // A new range or an explicit request answers at once; the same range does not.
    host.handle({ type: 'setRange', minutes: 10 });
    expect(sent).toHaveLength(2);
    host.handle({ type: 'setRange', minutes: 30 });
    host.handle({ type: 'requestSnapshot' });
    expect(sent).toHaveLength(4);
    // Ten minutes later the points fall out of the range: the tick notices.
    host.handle({ type: 'setRange', minutes: 1 });
    clock.advance(61_000);
    expect(sent.at(-1)!.dataPoints).toEqual([]);
  });
});
