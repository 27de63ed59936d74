import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ProxyNodeView } from './cmds';
import {
  classifyDelay,
  compareDelay,
  DelayManager,
  type DelayDeps,
  FALLBACK_TEST_URL,
  formatDelay,
  formatDelayColor,
  type ResolvedMember,
} from './delay-manager';

const node = (name: string, history: number[] = [], provider?: string): ResolvedMember => ({
  kind: 'node',
  name,
  record: {
    recordId: `r-${name}`,
    name,
    type: 'Shadowsocks',
    history: history.map((delay) => ({ time: '2026-01-01T00:00:00Z', delay })),
    source: provider ? { kind: 'provider', providerName: provider, proxyName: `${name}@p` } : { kind: 'core', proxyName: name },
    udp: false,
    xudp: false,
    tfo: false,
    mptcp: false,
    smux: false,
  } as ProxyNodeView,
});

// Fake timers stand in for the clock; frames are flushed by hand.
function setup(answer: (name: string) => Promise<{ delay: number }> = () => Promise.resolve({ delay: 120 })) {
  const frames: (() => void)[] = [];
  const calls: { cmd: string; args: unknown[] }[] = [];
  let outstanding = 0;
  let peak = 0;
  const track = async (p: Promise<{ delay: number }>) => {
    outstanding++;
    peak = Math.max(peak, outstanding);
    try {
      return await p;
    } finally {
      outstanding--;
    }
  };
  const deps: DelayDeps = {
    now: () => Date.now(),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    random: () => 0.5,
    frame: (fn) => frames.push(fn),
    delayByName: (name, url, timeout) => {
      calls.push({ cmd: 'delay', args: [name, url, timeout] });
      return track(answer(name));
    },
    healthcheck: (provider, name, url, timeout) => {
      calls.push({ cmd: 'healthcheck', args: [provider, name, url, timeout] });
      return track(answer(name));
    },
  };
  const flush = () => frames.splice(0).forEach((f) => f());
  return { dm: new DelayManager(deps), calls, flush, peak: () => peak };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-06-01T00:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('delay classes and texts', () => {
  it.each([
    [0, 'Timeout', 'error.main'],
    [9999, '9999', 'warning.main'],
    [10000, 'Timeout', 'error.main'],
    [100000, 'Timeout', 'error.main'],
    [100001, 'Error', 'error.main'],
    [1000000, 'Error', 'error.main'],
    [-2, 'testing', undefined],
    [-1, '-', undefined],
    [-5, '-', undefined],
    [Number.NaN, '-', undefined],
    [249, '249', 'success.main'],
    [250, '250', 'primary.main'],
    [399, '399', 'primary.main'],
    [400, '400', 'warning.main'],
  ])('%s with a 10 s time-out reads %s', (delay, text, color) => {
    expect(formatDelay(delay, 10000)).toBe(text);
    expect(formatDelayColor(delay, 10000)).toBe(color);
  });

  it('takes the time-out into account', () => {
    expect(classifyDelay(3000, 3000)).toBe('timeout');
    expect(classifyDelay(2999, 3000)).toBe('measured');
  });

  it('sorts measured first, then timeout, error, testing and untested', () => {
    const list = [-1, 300, 0, 1000000, 120, -2];
    expect([...list].sort((a, b) => compareDelay(a, b, 10000))).toEqual([120, 300, 0, 1000000, -2, -1]);
  });
});

describe('test URLs', () => {
  it('keeps valid http(s) URLs and falls back otherwise', () => {
    const { dm } = setup();
    dm.setUrl('g', '  http://localhost:8080/x ');
    expect(dm.getUrl('g')).toBe('http://localhost:8080/x');
    dm.setUrl('g', 'https://10.0.0.1/gen');
    expect(dm.getUrl('g')).toBe('https://10.0.0.1/gen');
    for (const bad of [
      'ftp://example.com/',
      'example.com/generate_204',
      'http://a b/',
      'http://x/<y>',
      `http://x/${'a'.repeat(2100)}`,
    ]) {
      dm.setUrl('g', 'http://ok.test/');
      dm.setUrl('g', bad);
      expect(dm.getUrl('g'), bad).toBe(FALLBACK_TEST_URL);
    }
  });
});

describe('the cache', () => {
  it('keeps one entry per group and proxy and forgets it after 30 minutes', () => {
    const { dm } = setup();
    dm.setDelay('a', 'g1', 150);
    dm.setDelay('a', 'g2', 300);
    expect(dm.getDelay('a', 'g1')).toBe(150);
    expect(dm.getDelay('a', 'g2')).toBe(300);
    vi.advanceTimersByTime(1800001);
    expect(dm.getDelay('a', 'g1')).toBe(-1);
  });

  it('shows a fresh value, else the last history sample, with 0 there read as an error', () => {
    const { dm } = setup();
    const a = node('a', [80, 90]);
    expect(dm.getDelayFix(a, 'g')).toBe(90);
    expect(dm.getDelayFix(node('b', [50, 0]), 'g')).toBe(1000000);
    expect(formatDelay(dm.getDelayFix(node('b', [50, 0]), 'g'))).toBe('Error');
    dm.setDelay('a', 'g', 0);
    expect(dm.getDelayFix(a, 'g')).toBe(0);
    dm.setDelay('a', 'g', -1);
    expect(dm.getDelayFix(a, 'g')).toBe(90);
    dm.setDelay('a', 'g', 200);
    vi.advanceTimersByTime(1800001);
    expect(dm.getDelayFix(a, 'g')).toBe(90);
    expect(dm.getDelayFix(node('c'), 'g')).toBe(-1);
    expect(dm.getDelayFix({ kind: 'unresolved', name: 'a', reason: 'missing' }, 'g')).toBe(-1);
  });
});

describe('measuring', () => {
  it('asks a provider node by its name in the provider and keeps "testing" for half a second', async () => {
    const { dm, calls, flush } = setup(() => new Promise((r) => setTimeout(() => r({ delay: 42 }), 100)));
    const seen: number[] = [];
    dm.setListener('p1', 'g', (e) => seen.push(e.delay));
    dm.setUrl('g', 'http://probe.test/204');
    const done = dm.checkDelay(node('p1', [], 'prov'), 'g', 5000);
    expect(dm.getDelay('p1', 'g')).toBe(-2);
    await vi.advanceTimersByTimeAsync(499);
    expect(dm.getDelay('p1', 'g')).toBe(-2);
    await vi.advanceTimersByTimeAsync(1);
    const entry = await done;
    expect(entry).toMatchObject({ delay: 42, elapsed: 100 });
    expect(calls).toEqual([{ cmd: 'healthcheck', args: ['prov', 'p1@p', 'http://probe.test/204', 5000] }]);
    // Listeners only hear from the frame flush, in store order.
    expect(seen).toEqual([]);
    flush();
    expect(seen).toEqual([-2, 42]);
  });

  it('stores 0 when the core does not answer in time and 1000000 when the command fails', async () => {
    const { dm } = setup((name) => (name === 'slow' ? new Promise(() => {}) : Promise.reject(new Error('down'))));
    const slow = dm.checkDelay(node('slow'), 'g', 3000);
    const bad = dm.checkDelay(node('bad'), 'g', 3000);
    await vi.advanceTimersByTimeAsync(3000);
    expect((await slow).delay).toBe(0);
    expect((await bad).delay).toBe(1000000);
  });

  it("shows a member the core failed the same after its group's test, its own test and from its history", async () => {
    // The core answers a failed test, timed out or broken, with 0, and records 0 in the history.
    const { dm } = setup((name) => Promise.resolve({ delay: name === 'ok' ? 80 : 0 }));
    const shown = (m: ResolvedMember, group: string) => formatDelay(dm.getDelayFix(m, group), 3000);
    const batch = dm.checkListDelay([node('bad'), node('ok')], 'group', 3000);
    const alone = dm.checkDelay(node('bad'), 'alone', 3000);
    await vi.advanceTimersByTimeAsync(1000);
    await Promise.all([batch, alone]);
    expect({
      group: shown(node('bad'), 'group'),
      own: shown(node('bad'), 'alone'),
      ownEntry: formatDelay((await alone).delay, 3000),
      history: shown(node('bad', [120, 0]), 'elsewhere'),
      measured: shown(node('ok'), 'group'),
    }).toEqual({ group: 'Error', own: 'Error', ownEntry: 'Error', history: 'Error', measured: '80' });
  });

  it('runs at most ten tests at once and notifies the group once per batch', async () => {
    const { dm, calls, flush, peak } = setup(() => new Promise((r) => setTimeout(() => r({ delay: 10 }), 50)));
    let notified = 0;
    const off = dm.addGroupListener('g', () => notified++);
    const before = dm.groupDelays('g');
    expect(dm.groupDelays('g')).toBe(before);
    const members = Array.from({ length: 50 }, (_, i) => node(`n${i}`));
    const done = dm.checkListDelay(members, 'g', 5000);
    // Every row shows "testing" from the start.
    expect(members.every((m) => dm.getDelay(m.name, 'g') === -2)).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    await done;
    expect(calls).toHaveLength(50);
    expect(peak()).toBeLessThanOrEqual(10);
    expect(peak()).toBeGreaterThan(1);
    flush();
    expect(notified).toBe(1);
    expect(dm.groupDelays('g')).not.toBe(before);
    off();
    dm.setDelay('n0', 'g', 5);
    const one = dm.checkDelay(node('x'), 'g', 100);
    await vi.advanceTimersByTimeAsync(1000);
    await one;
    flush();
    expect(notified).toBe(1);
  });

  it('starts as many tests as a small batch has members', async () => {
    const { dm, peak } = setup(() => new Promise((r) => setTimeout(() => r({ delay: 10 }), 1000)));
    const done = dm.checkListDelay([node('a'), node('b'), node('c')], 'g', 5000);
    await vi.advanceTimersByTimeAsync(300);
    expect(peak()).toBe(3);
    await vi.advanceTimersByTimeAsync(2000);
    await done;
  });

  it('waits for the last of two overlapping batches before notifying', async () => {
    const { dm, flush } = setup(() => new Promise((r) => setTimeout(() => r({ delay: 10 }), 100)));
    let notified = 0;
    dm.addGroupListener('g', () => notified++);
    const first = dm.checkListDelay([node('a')], 'g', 5000);
    const second = dm.checkListDelay([node('b')], 'g', 5000);
    await vi.advanceTimersByTimeAsync(2000);
    await Promise.all([first, second]);
    flush();
    expect(notified).toBe(1);
  });

  it('keeps delivering to the other listeners when one throws', () => {
    const { dm, flush } = setup();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    dm.setListener('a', 'g', () => {
      throw new Error('boom');
    });
    dm.setListener('b', 'g', () => seen.push('b'));
    dm.setDelay('a', 'g', 1);
    dm.setDelay('b', 'g', 1);
    flush();
    expect(seen).toEqual(['b']);
    expect(err).toHaveBeenCalled();
  });
});
