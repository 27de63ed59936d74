import { describe, expect, it, vi } from 'vitest';

import type { PrfItem, ValidationOutcome } from '../../services/cmds';
import {
  afterImportRefresh,
  bothCauses,
  dateText,
  finishDrag,
  handleDroppedPaths,
  importWithRetry,
  isValidProfileUrl,
  menuEntries,
  nextUpdateStatus,
  qrText,
  relativeTimerDelay,
  reorderIds,
  runPool,
  sourceHost,
  SwitchQueue,
  throttle,
  type Timers,
  updateAllTargets,
  updateOption,
  usageFigures,
} from './logic';
import { prfItem } from '../../test/records';

const GiB = 1024 ** 3;

describe('import URL check', () => {
  it.each([
    ['https://example.com/sub', true],
    ['  http://127.0.0.1:8080/a?b=c  ', true],
    ['http://intranet/sub', true],
    ['HTTPS://EXAMPLE.COM', true],
    ['ftp://example.com/sub', false],
    ['file:///home/user/a.yaml', false],
    ['example.com/sub', false],
    ['http://', false],
    ['not a url', false],
  ])('%j -> %s', (text, ok) => expect(isValidProfileUrl(text)).toBe(ok));
});

describe('card figures', () => {
  it.each([
    [{ upload: 0, download: 0, total: 0 }, '0.00B', '0.00B', 1, false],
    [{ upload: GiB, download: 0, total: 100 * GiB }, '1.00GB', '100GB', 2, true],
    [{ upload: 40 * GiB, download: 60 * GiB, total: 100 * GiB }, '100GB', '100GB', 100, true],
    [{ upload: 300 * GiB, download: 0, total: 100 * GiB }, '300GB', '100GB', 100, true],
    [{ upload: 512, download: 512, total: 1024 ** 2 }, '1.00KB', '1.00MB', 1, true],
  ])('%j', (extra, used, total, percent, bar) => {
    expect(usageFigures({ expire: 0, ...extra })).toEqual({ used, total, percent, showBar: bar });
  });

  it('defaults missing usage figures to zero', () => {
    expect(usageFigures({ total: 0 } as never)).toMatchObject({ used: '0.00B', total: '0.00B', showBar: false });
  });

  it('writes dates as local YYYY-MM-DD and "-" for none', () => {
    const sec = new Date(2027, 0, 5, 23, 59).getTime() / 1000;
    expect([dateText(sec), dateText(0), dateText(undefined)]).toEqual(['2027-01-05', '-', '-']);
  });

  it('names the source host with its port, or a local file', () => {
    expect(sourceHost('https://sub.example.com:8443/path?x=1')).toEqual({ kind: 'host', host: 'sub.example.com:8443' });
    expect(sourceHost('file:///tmp/a.yaml')).toEqual({ kind: 'local' });
    expect(sourceHost('garbage')).toEqual({ kind: 'local' });
    expect(sourceHost(undefined)).toEqual({ kind: 'none' });
  });

  it('appends the name to the QR text with ? or &', () => {
    expect(qrText('https://a.example/sub', 'My Sub')).toBe('https://a.example/sub?name=My%20Sub');
    expect(qrText('https://a.example/sub?token=1', '订阅&x')).toBe('https://a.example/sub?token=1&name=%E8%AE%A2%E9%98%85%26x');
  });

  it('redraws the relative time often in the first hour, rarely later, never after a day', () => {
    const now = 1_800_000_000_000;
    const ago = (ms: number) => (now - ms) / 1000;
    expect(relativeTimerDelay(ago(30 * 60_000), now)).toBe(50_000);
    expect(relativeTimerDelay(ago(2 * 3_600_000), now)).toBe(3_000_000);
    expect(relativeTimerDelay(ago(2 * 86_400_000), now)).toBeNull();
    expect(relativeTimerDelay(0, now)).toBeNull();
  });

  it.each([
    [0, 1000, { key: 'disabled' }],
    [null, 1000, { key: 'disabled' }],
    [60, null, { key: 'noSchedule' }],
    [60, 'error', { key: 'unknown' }],
    [60, -1, { key: 'failed' }],
    [60, 60, { key: 'next', text: '1m' }],
    [60, 59, { key: 'next', text: '<1m' }],
    [600, 125 * 60, { key: 'next', text: '2h 5m' }],
    [600, 60 * 60, { key: 'next', text: '1h 0m' }],
  ] as const)('interval %s, next in %s s -> %j', (interval, offset, expected) => {
    const now = 1_800_000_000_000;
    const next = typeof offset === 'number' ? now / 1000 + offset : offset;
    expect(nextUpdateStatus(interval, next, now)).toEqual(expected);
  });
});

describe('item menu', () => {
  const remote: PrfItem = prfItem({
    uid: 'r1',
    type: 'remote',
    url: 'https://a.example/s',
    home: 'https://a.example',
    option: { merge: 'm1', script: 's1', proxies: 'p1', groups: 'g1' },
  });

  it('lists remote entries in order, with Home only when there is a home page', () => {
    expect(menuEntries(remote).map((e) => e.key)).toEqual([
      'home',
      'select',
      'qr',
      'editInfo',
      'editFile',
      'editRules',
      'editProxies',
      'editGroups',
      'extendConfig',
      'extendScript',
      'openFile',
      'update',
      'updateViaProxy',
      'delete',
    ]);
    expect(menuEntries({ ...remote, home: undefined })[0].key).toBe('select');
  });

  it('lists local entries without the subscription actions', () => {
    expect(menuEntries(prfItem({ uid: 'l1', type: 'local' })).map((e) => e.key)).toEqual([
      'select',
      'editInfo',
      'editFile',
      'editRules',
      'editProxies',
      'editGroups',
      'extendConfig',
      'extendScript',
      'openFile',
      'delete',
    ]);
  });

  it('disables an editor whose companion item is missing, and only that one', () => {
    const off = menuEntries(remote)
      .filter((e) => e.disabled)
      .map((e) => e.key);
    expect(off).toEqual(['editRules']);
  });

  it('builds the update option per trigger', () => {
    expect(updateOption('menu', { self_proxy: true })).toEqual({ with_proxy: false, self_proxy: false });
    expect(updateOption('button', { self_proxy: true })).toBeNull();
    expect(updateOption('viaProxy', { self_proxy: true })).toEqual({ with_proxy: false, self_proxy: true });
    expect(updateOption('viaProxy', {})).toEqual({ with_proxy: true, self_proxy: false });
  });
});

describe('reorder', () => {
  it('sends source and target uids, nothing for the same place or out of range', () => {
    const uids = ['a', 'b', 'c'];
    expect(reorderIds(uids, 0, 2)).toEqual(['a', 'c']);
    expect(reorderIds(uids, 2, 0)).toEqual(['c', 'a']);
    expect(reorderIds(uids, 1, 1)).toBeNull();
    expect(reorderIds(uids, -1, 1)).toBeNull();
    expect(reorderIds(uids, 0, 3)).toBeNull();
  });

  const drag = async (active: unknown, over: unknown, fail = false) => {
    const log: string[] = [];
    await finishDrag(['a', 'b', 'c'], active, over, {
      reorder: async (x, y) => {
        log.push(`reorder ${x}->${y}`);
        if (fail) throw { code: 'PROFILE_REORDER_FAILED', detail: 'locked' };
      },
      refetch: async () => void log.push('refetch'),
      reset: () => log.push('reset'),
      failure: (e) => log.push(`failure ${(e as { detail: string }).detail}`),
    });
    return log;
  };

  it('stores a finished drag and then reads the stored order', async () => {
    expect(await drag('c', 'a')).toEqual(['reorder c->a', 'refetch']);
  });

  it('sends nothing for a cancelled drag, a foreign source or the same place', async () => {
    expect(await drag('a', null)).toEqual([]);
    expect(await drag('Merge', 'a')).toEqual([]);
    expect(await drag('b', 'b')).toEqual([]);
  });

  it('rebuilds the grid in the stored order and reports a refused reorder', async () => {
    expect(await drag('a', 'c', true)).toEqual(['reorder a->c', 'reset', 'failure locked']);
  });
});

describe('update all', () => {
  it('takes remote profiles only, leaving out those already updating', () => {
    const items: PrfItem[] = [
      prfItem({ uid: 'r1', type: 'remote' }),
      prfItem({ uid: 'l1', type: 'local' }),
      prfItem({ uid: 'r2', type: 'remote' }),
      prfItem({ uid: 'r3', type: 'remote' }),
    ];
    expect(updateAllTargets(items, new Set(['r2']))).toEqual(['r1', 'r3']);
  });
});

describe('dropped files', () => {
  const deps = () => ({
    readText: vi.fn(async (p: string) => `text of ${p}`),
    create: vi.fn(async () => undefined),
    enhance: vi.fn(async () => undefined),
    notYaml: vi.fn(),
  });

  it('skips non-YAML files with one notice and enhances once after the rest', async () => {
    const d = deps();
    await handleDroppedPaths(['/tmp/notes.txt', 'C:\\subs\\work.yaml', '/home/u/b.yml'], d);
    expect(d.notYaml).toHaveBeenCalledTimes(1);
    expect(d.create.mock.calls).toEqual([
      [
        { type: 'local', name: 'work.yaml', desc: '', url: '', option: { with_proxy: false, self_proxy: false } },
        'text of C:\\subs\\work.yaml',
      ],
      [expect.objectContaining({ name: 'b.yml' }), 'text of /home/u/b.yml'],
    ]);
    expect(d.enhance).toHaveBeenCalledTimes(1);
  });

  it('ends the drop quietly at the first failure', async () => {
    const d = deps();
    d.create.mockRejectedValueOnce(new Error('disk full'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await handleDroppedPaths(['/a.yaml', '/b.yaml'], d);
    expect(d.readText).toHaveBeenCalledTimes(1);
    expect(d.enhance).not.toHaveBeenCalled();
    expect(d.notYaml).not.toHaveBeenCalled();
  });
});

describe('import with retry', () => {
  const run = async (failures: unknown[]) => {
    const attempts: unknown[] = [];
    const notices: [string, string, unknown][] = [];
    const ok = await importWithRetry('https://a.example/s', {
      importProfile: async (_url, option) => {
        attempts.push(option);
        const f = failures.shift();
        if (f !== undefined) throw f;
      },
      notice: (type, key, e) => notices.push([type, key.split('.').pop()!, e]),
    });
    return { ok, attempts, notices };
  };

  it('succeeds at once through the system proxy', async () => {
    expect(await run([])).toEqual({ ok: true, attempts: [undefined], notices: [['success', 'importSuccess', undefined]] });
  });

  it('retries through the core proxy once', async () => {
    const r = await run([{ code: 'PROFILE_IMPORT_FAILED', detail: '导入订阅失败: failed to fetch remote profile: timeout' }]);
    expect(r.ok).toBe(true);
    expect(r.attempts).toEqual([undefined, { with_proxy: false, self_proxy: true }]);
    expect(r.notices.map((n) => n[1])).toEqual(['importRetry', 'importWithRuruv']);
  });

  it("reports the second failure with the first one's cause", async () => {
    const r = await run([
      { code: 'PROFILE_IMPORT_FAILED', detail: 'failed to fetch remote profile: certificate has expired' },
      { code: 'PROFILE_IMPORT_FAILED', detail: 'timed out' },
    ]);
    expect(r.ok).toBe(false);
    expect(r.notices.at(-1)).toEqual([
      'error',
      'importFailedWithRuruv',
      { code: 'PROFILE_IMPORT_FAILED', detail: 'timed out; failed to fetch remote profile: certificate has expired' },
    ]);
  });

  // The server answered, or the save failed: another route would get the same answer.
  it.each([
    ['a status', '导入订阅失败: failed to fetch remote profile with status 404 Not Found'],
    ['an HTML page', '导入订阅失败: the remote profile data is invalid yaml: the document is not a mapping'],
    ['no proxies', '导入订阅失败: profile does not contain `proxies` or `proxy-providers`'],
    ['a failed save', 'failed to write profiles.yaml'],
    ['an address it cannot parse', '导入订阅失败: failed to parse subscription URL: unsupported scheme "ftp"'],
  ])('does not retry %s', async (_, detail) => {
    const failure = { code: 'PROFILE_IMPORT_FAILED', detail };
    const r = await run([failure]);
    expect(r).toEqual({ ok: false, attempts: [undefined], notices: [['error', 'importFailedPlain', failure]] });
  });

  it.each([
    ['the same cause once', { detail: 'refused' }, { detail: 'refused' }, { detail: 'refused' }],
    [
      'a plain error first',
      new Error('dns lookup failed'),
      { detail: 'timed out' },
      { detail: 'timed out; first: dns lookup failed' },
    ],
    ['an empty retry cause', { detail: 'refused' }, { detail: '' }, { detail: 'first: refused' }],
    ['the code of the first when the retry has none', { code: 'X', detail: 'a' }, 'b', { code: 'X', detail: 'b; first: a' }],
  ])('joins both causes: %s', (_, first, second, out) => {
    expect(bothCauses(first, second, (c) => `first: ${c}`)).toEqual(out);
  });

  it('does not retry a legacy TLS failure in any letter case', async () => {
    const r = await run([{ code: 'PROFILE_IMPORT_FAILED', detail: 'server needs Legacy TLS renegotiation' }]);
    expect(r.attempts).toHaveLength(1);
    expect(r.notices.map((n) => n[1])).toEqual(['importFailedPlain']);
  });
});

describe('after-import refresh', () => {
  const deps = (lists: ({ current?: string } | Error)[]) => {
    const notices: [string, number][] = [];
    return {
      notices,
      reactivate: vi.fn(async () => undefined),
      fetchList: vi.fn(async () => {
        const l = lists.shift()!;
        if (l instanceof Error) throw l;
        return l;
      }),
      wait: vi.fn(async () => undefined),
      notice: (k: string, d: number) => notices.push([k.split('.').pop()!, d]),
    };
  };

  it('reactivates when the import made the new profile current', async () => {
    const d = deps([{ current: 'new' }]);
    await afterImportRefresh(null, d);
    expect(d.reactivate).toHaveBeenCalledTimes(1);
    expect(d.notices).toEqual([]);
  });

  it('leaves the enhancement alone when the current profile is unchanged', async () => {
    const d = deps([{ current: 'a' }]);
    await afterImportRefresh('a', d);
    expect(d.reactivate).not.toHaveBeenCalled();
  });

  it('tries once more, then tells the user', async () => {
    const once = deps([new Error('x'), { current: 'a' }]);
    await afterImportRefresh('a', once);
    expect(once.notices).toEqual([['importNeedsRefresh', 3000]]);
    const twice = deps([new Error('x'), new Error('y')]);
    await afterImportRefresh('a', twice);
    expect(twice.notices).toEqual([['importRestart', 5000]]);
  });
});

// Timers driven by hand.
function manualTimers() {
  let now = 0;
  let seq = 0;
  const jobs = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    set: (fn, ms) => {
      jobs.set(++seq, { at: now + ms, fn });
      return seq;
    },
    clear: (h) => void jobs.delete(h as number),
    now: () => now,
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = [...jobs.entries()].filter(([, j]) => j.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      jobs.delete(due[0]);
      now = due[1].at;
      due[1].fn();
    }
    now = end;
  };
  return { timers, advance };
}

describe('throttled refetch', () => {
  it('runs the first call at once and one trailing call per busy period', () => {
    const { timers, advance } = manualTimers();
    const fn = vi.fn();
    const th = throttle(fn, 2000, timers);
    th();
    th();
    th();
    expect(fn).toHaveBeenCalledTimes(1);
    advance(1999);
    expect(fn).toHaveBeenCalledTimes(1);
    advance(1);
    expect(fn).toHaveBeenCalledTimes(2);
    advance(5000);
    th();
    expect(fn).toHaveBeenCalledTimes(3);
  });
});

describe('update pool', () => {
  it('keeps at most eight updates in flight and goes on after a failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const uids = Array.from({ length: 20 }, (_, i) => `u${i}`);
    let inFlight = 0;
    let peak = 0;
    const done: string[] = [];
    await runPool(uids, 8, async (uid) => {
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      await new Promise((r) => setTimeout(r, 0));
      inFlight -= 1;
      if (uid === 'u3') throw new Error('boom');
      done.push(uid);
    });
    expect(peak).toBe(8);
    expect(done).toHaveLength(19);
  });
});

describe('switch queue', () => {
  interface Call {
    uid: string;
    resolve: (o: ValidationOutcome) => void;
    reject: (e: unknown) => void;
  }

  function setup() {
    const { timers, advance } = manualTimers();
    const calls: Call[] = [];
    const seen = { selected: [] as (string | null)[], overlay: [] as (string | null)[], notices: [] as string[] };
    const afterValid = vi.fn(async () => undefined);
    const q = new SwitchQueue({
      patch: (uid) => new Promise<ValidationOutcome>((resolve, reject) => calls.push({ uid, resolve, reject })),
      afterValid,
      busy: () => seen.notices.push('busy'),
      success: () => seen.notices.push('success'),
      failure: () => seen.notices.push('failure'),
      setSelected: (u) => seen.selected.push(u),
      setOverlay: (u) => seen.overlay.push(u),
      timers,
    });
    q.confirmed = 'a';
    const settle = () => new Promise((r) => setTimeout(r, 0));
    return { q, calls, seen, advance, afterValid, settle };
  }

  it('ignores a click on the current profile but re-applies it when forced', async () => {
    const s = setup();
    expect(s.q.request('a', false)).toBeUndefined();
    const p = s.q.request('a', true);
    await s.settle();
    expect(s.calls.map((c) => c.uid)).toEqual(['a']);
    s.calls[0].resolve({ status: 'valid' });
    await p;
    expect(s.afterValid).toHaveBeenCalledWith('a');
    expect(s.seen.notices).toEqual(['success']);
  });

  it('switches to the first and then straight to the last of three quick clicks', async () => {
    const s = setup();
    const p = s.q.request('b', false);
    await s.settle();
    s.q.request('c', false);
    s.q.request('d', false);
    expect(s.seen.selected.slice(0, 3)).toEqual(['b', 'c', 'd']);
    s.calls[0].resolve({ status: 'valid' });
    await s.settle();
    expect(s.calls.map((c) => c.uid)).toEqual(['b', 'd']);
    // The first switch is not the last request, so it stays silent.
    expect(s.seen.notices).toEqual([]);
    s.calls[1].resolve({ status: 'valid' });
    await p;
    expect(s.seen.notices).toEqual(['success']);
    expect(s.q.confirmed).toBe('d');
    expect(s.seen.selected.at(-1)).toBeNull();
    expect(s.q.running).toBe(false);
  });

  it('returns the running switch for a repeated click on the target', async () => {
    const s = setup();
    const p = s.q.request('b', false);
    expect(s.q.request('b', false)).toBe(p);
    await s.settle();
    expect(s.calls).toHaveLength(1);
    s.calls[0].resolve({ status: 'valid' });
    await p;
  });

  it('shows the busy overlay only after 400 ms', async () => {
    const s = setup();
    const p = s.q.request('b', false);
    s.advance(399);
    expect(s.seen.overlay.filter((u) => u !== null)).toEqual([]);
    s.advance(1);
    expect(s.seen.overlay.at(-1)).toBe('b');
    await s.settle();
    s.calls[0].resolve({ status: 'valid' });
    await p;
    expect(s.seen.overlay.at(-1)).toBeNull();
  });

  it('shows no overlay for a quick switch', async () => {
    const s = setup();
    const p = s.q.request('b', false);
    await s.settle();
    s.calls[0].resolve({ status: 'valid' });
    await p;
    s.advance(1000);
    expect(s.seen.overlay.filter((u) => u !== null)).toEqual([]);
  });

  it('keeps the old profile after busy, refused and failed switches', async () => {
    const s = setup();
    const outcomes: ((c: Call) => void)[] = [
      (c) => c.resolve({ status: 'busy' }),
      (c) => c.resolve({ status: 'invalid', kind: 'coreRejected', message: 'x' }),
      (c) => c.reject({ code: 'PROFILE_SWITCH_FAILED', detail: 'x' }),
    ];
    for (const [i, finish] of outcomes.entries()) {
      const p = s.q.request('b', false);
      await s.settle();
      finish(s.calls[i]);
      await p;
    }
    expect(s.seen.notices).toEqual(['busy', 'failure']);
    expect(s.q.confirmed).toBe('a');
    expect(s.afterValid).not.toHaveBeenCalled();
  });

  it('drops the waiting request on unmount and accepts none after', async () => {
    const s = setup();
    const p = s.q.request('b', false);
    await s.settle();
    s.q.request('c', false);
    s.q.unmount();
    s.calls[0].resolve({ status: 'valid' });
    await p;
    expect(s.calls.map((c) => c.uid)).toEqual(['b']);
    expect(s.q.request('d', true)).toBeUndefined();
  });
});
