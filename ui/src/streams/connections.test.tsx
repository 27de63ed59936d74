// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import type { RawPart } from '../shell';
import * as shell from '../test/fake-shell';
import { CoreStream } from '../services/cmds';
import {
  applyPatch,
  ConnectionsDiffer,
  type ConnectionsSnapshot,
  type FromMerger,
  MergeHost,
  type ToMerger,
} from './connections-merge';
import {
  buildRow,
  type ConnectionsState,
  ConnectionsStore,
  type CoreConnection,
  emptyConnections,
  type MergerLike,
  mergeConnections,
  setConnectionsStoreForTest,
  useConnectionSetupData,
  useConnectionsCount,
} from './connections';

const conn = (id: string, upload = 0, download = 0, extra: Partial<CoreConnection> = {}): CoreConnection => ({
  id,
  upload,
  download,
  metadata: { host: `${id}.example`, network: 'tcp' },
  chains: ['DIRECT'],
  rule: 'Match',
  ...extra,
});
const ids = (rows: { id: string }[]) => rows.map((r) => r.id);
const range = (from: number, n: number, prefix = 'c') => Array.from({ length: n }, (_, i) => `${prefix}${from + i}`);

describe('merging connection snapshots', () => {
  it('600 connections closing at once over 100 closed ones keep 500: the old 100 go, then the first 100 of the new', () => {
    let state: ConnectionsState = {
      ...emptyConnections,
      closedConnections: range(0, 100, 'old').map((id) => buildRow(conn(id))),
    };
    state = mergeConnections(state, { connections: range(0, 600).map((id) => conn(id)) });
    expect(state.activeConnections).toHaveLength(600);
    expect(state.closedConnections).toHaveLength(100);
    state = mergeConnections(state, { uploadTotal: 9, connections: [] });
    expect(state.uploadTotal).toBe(9);
    expect(state.downloadTotal).toBe(0);
    expect(ids(state.closedConnections)).toEqual(range(100, 500));
  });

  it('appends the newly closed in the order of the previous active list, dropping only what exceeds the limit', () => {
    let state = mergeConnections(emptyConnections, { connections: [conn('a'), conn('b'), conn('c')] });
    state = mergeConnections(state, { connections: [conn('b'), conn('d')] });
    expect(ids(state.activeConnections)).toEqual(['b', 'd']);
    expect(ids(state.closedConnections)).toEqual(['a', 'c']);
    const closedBefore = state.closedConnections;
    state = mergeConnections(state, { connections: [conn('b'), conn('d')] });
    expect(state.closedConnections).toBe(closedBefore);
  });

  it('counts the increase since the last merge, then keeps the very same row once the counters stop', () => {
    let state = mergeConnections(emptyConnections, { connections: [conn('a', 10, 20)] });
    expect(state.activeConnections[0]).toMatchObject({ curUpload: 0, curDownload: 0 });
    state = mergeConnections(state, { connections: [conn('a', 15, 50)] });
    const moving = state.activeConnections[0];
    expect(moving).toMatchObject({ curUpload: 5, curDownload: 30 });
    state = mergeConnections(state, { connections: [conn('a', 15, 50)] });
    const stopped = state.activeConnections[0];
    expect(stopped).not.toBe(moving);
    expect(stopped).toMatchObject({ curUpload: 0, curDownload: 0 });
    expect(stopped.metadata).toBe(moving.metadata);
    expect(stopped.chains).toBe(moving.chains);
    state = mergeConnections(state, { connections: [conn('a', 15, 50)] });
    expect(state.activeConnections[0]).toBe(stopped);
  });

  it.each([
    ['the first metadata field', { metadata: { network: 'udp', host: 'h' } }, 'metadata'],
    ['the last metadata field', { metadata: { network: 'tcp', host: 'h', processPath: '/bin/x' } }, 'metadata'],
    ['a field coming back empty', { metadata: { network: 'tcp' } }, 'metadata'],
    ['the chain order', { chains: ['B', 'A'] }, 'chains'],
    ['a chain growing', { chains: ['A', 'B', 'C'] }, 'chains'],
  ] as [string, Partial<CoreConnection>, 'metadata' | 'chains'][])(
    'a change of %s gives a new part with the new values, the other part kept',
    (_, change, part) => {
      const base = { id: 'x', metadata: { network: 'tcp', host: 'h' }, chains: ['A', 'B'] };
      const before = buildRow(base);
      const after = buildRow({ ...base, ...change }, before);
      const other = part === 'metadata' ? 'chains' : 'metadata';
      expect(after[part]).not.toBe(before[part]);
      expect(after[other]).toBe(before[other]);
      expect(after).toEqual(buildRow({ ...base, ...change }));
    },
  );

  it('fills missing fields with empty texts and zeros', () => {
    const row = buildRow({ id: 'x', metadata: { host: 'h', sourcePort: 443 } });
    expect(row.metadata).toEqual({
      network: '',
      type: '',
      host: 'h',
      sourceIP: '',
      sourcePort: '443',
      destinationPort: '',
      destinationIP: '',
      remoteDestination: '',
      process: '',
      processPath: '',
    });
    expect(row).toMatchObject({ upload: 0, download: 0, start: '', rule: '', rulePayload: '', chains: [] });
  });
});

describe('patches from the merge worker', () => {
  const snap = (...cs: CoreConnection[]): ConnectionsSnapshot => ({ uploadTotal: cs.length, downloadTotal: 1, connections: cs });
  const steady = range(0, 4);
  // Each sequence starts from nothing; the page's state after every patch must be the merge's.
  it.each<[string, ConnectionsSnapshot[]]>([
    [
      'counters moving, then stopping',
      [snap(conn('a', 1, 1), conn('b')), snap(conn('a', 5, 9), conn('b')), snap(conn('a', 5, 9), conn('b'))],
    ],
    [
      'connections closing and coming, in a new order',
      [snap(...steady.map((id) => conn(id))), snap(conn('c3', 2), conn('new'), conn('c1', 1, 1)), snap(), snap(conn('c1'))],
    ],
    [
      'a metadata or chain change',
      [snap(conn('a')), snap(conn('a', 3, 3, { metadata: { host: 'moved' } })), snap(conn('a', 3, 3, { chains: ['X'] }))],
    ],
    ['an id twice in one snapshot', [snap(conn('a', 1), conn('b')), snap(conn('a', 2), conn('a', 7), conn('b'))]],
    ['a snapshot with no list', [snap(conn('a')), { uploadTotal: 3 }, snap(conn('a'))]],
    [
      'more closing at once than the closed list keeps',
      [{ connections: range(0, 450).map((id) => conn(id)) }, { connections: range(1000, 100).map((id) => conn(id)) }, snap()],
    ],
  ])('%s: the patched state is the merged one', (_, snapshots) => {
    const differ = new ConnectionsDiffer();
    let merged: ConnectionsState = emptyConnections;
    let patched: ConnectionsState = emptyConnections;
    for (const snapshot of snapshots) {
      merged = mergeConnections(merged, snapshot);
      patched = applyPatch(patched, differ.next(snapshot));
      expect(patched).toEqual(merged);
    }
  });

  it('moving counters travel as numbers: no whole rows, no ids, and untouched rows stay the same objects', () => {
    const differ = new ConnectionsDiffer();
    const first = differ.next(snap(conn('a', 1, 1), conn('b', 1, 1), conn('c')));
    expect(first.fresh.map((r) => r.id)).toEqual(['a', 'b', 'c']);
    const before = applyPatch(emptyConnections, first);
    const patch = differ.next(snap(conn('a', 4, 10), conn('b', 1, 1), conn('c')));
    expect(patch.order).toBeNull();
    expect(patch.fresh).toEqual([]);
    expect([...patch.moved]).toEqual([0]);
    const after = applyPatch(before, patch);
    const [a, b, c] = after.activeConnections;
    expect(a).toMatchObject({ upload: 4, download: 10, curUpload: 3, curDownload: 9 });
    expect(a.metadata).toBe(before.activeConnections[0].metadata);
    expect(b).toBe(before.activeConnections[1]);
    expect(c).toBe(before.activeConnections[2]);
  });

  it('merges when asked the newest whole snapshot, its parts joined; text that is no JSON fails and the rows stay', () => {
    const out: FromMerger[] = [];
    const host = new MergeHost((m) => out.push(m));
    const shown = (m: FromMerger) => ('patch' in m ? [...m.patch.counters] : m);
    const text = JSON.stringify(snap(conn('a', 4)));
    const steps: ToMerger[] = [
      { text: JSON.stringify(snap(conn('a', 1))) },
      { merge: true },
      // Replaced, unmerged, by the one after it.
      { text: JSON.stringify(snap(conn('a', 2))) },
      // A message cut off before its end, then one whole in parts.
      { text: '{"connections":[{"id":"a","upl', part: 'first' },
      { text: text.slice(0, 10), part: 'first' },
      { text: text.slice(10, 20), part: 'next' },
      { text: text.slice(20), part: 'last' },
      { merge: true },
      { merge: true },
      // Parts whose start was lost.
      { text: text.slice(10, 20), part: 'next' },
      { text: text.slice(20), part: 'last' },
      { merge: true },
      { text: '{"connections": [' },
      { merge: true },
      { value: snap(conn('a', 6)) },
      { merge: true },
    ];
    for (const m of steps) host.handle(m);
    expect(out.map(shown)).toEqual([[], [4, 0, 3, 0], { idle: true }, { idle: true }, { failed: true }, [6, 0, 2, 0]]);
  });
});

describe('connections store', () => {
  let opened: { cmd: string; channel: number }[];

  beforeEach(() => {
    vi.useFakeTimers();
    shell.resetShell();
    CoreStream.instances.clear();
    opened = [];
    let id = 1;
    for (const cmd of ['ws_connections', 'ws_connections_count']) {
      shell.commands.set(`plugin:mihomo|${cmd}`, (args) => {
        opened.push({ cmd, channel: (args.onMessage as { id: number }).id });
        return id++;
      });
    }
    shell.commands.set('plugin:mihomo|ws_disconnect', () => null);
    setConnectionsStoreForTest(new ConnectionsStore());
  });
  afterEach(() => {
    cleanup();
    setConnectionsStoreForTest(null);
    vi.useRealTimers();
  });

  const flush = () =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  const send = (n: number, data: unknown) =>
    act(() => shell.sendToChannel(opened[n].channel, typeof data === 'string' ? data : JSON.stringify(data)));
  const disconnects = () => shell.calls.filter((c) => c.cmd === 'plugin:mihomo|ws_disconnect').length;

  function Rows() {
    const { response } = useConnectionSetupData();
    return <span data-testid="rows">{ids(response.data.activeConnections).join(',')}</span>;
  }
  function Count({ enabled = true }: { enabled?: boolean }) {
    const { response } = useConnectionsCount({ enabled });
    return <span data-testid="count">{response.data.activeConnectionCount}</span>;
  }

  it('merges at most every 500 ms, taking the latest snapshot when the wait ends', async () => {
    const view = render(<Rows />);
    await flush();
    expect(opened.map((o) => o.cmd)).toEqual(['ws_connections']);
    send(0, { connections: [conn('a')] });
    // Not in the task that received the message: the merge is a task of its own.
    expect(view.getByTestId('rows').textContent).toBe('');
    await flush();
    expect(view.getByTestId('rows').textContent).toBe('a');
    await act(async () => vi.advanceTimersByTimeAsync(100));
    send(0, { connections: [conn('b')] });
    send(0, { connections: [conn('c')] });
    expect(view.getByTestId('rows').textContent).toBe('a');
    await act(async () => vi.advanceTimersByTimeAsync(399));
    expect(view.getByTestId('rows').textContent).toBe('a');
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(view.getByTestId('rows').textContent).toBe('c');
    // A broken payload is dropped; the rows stay.
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await act(async () => vi.advanceTimersByTimeAsync(600));
    send(0, '{broken');
    await flush();
    expect(warn).toHaveBeenCalledWith('[Connections] Failed to parse websocket payload');
    expect(view.getByTestId('rows').textContent).toBe('c');
    warn.mockRestore();
  });

  it('takes the snapshot the bridge decoded as it is: no text is written or read again', async () => {
    const view = render(<Rows />);
    await flush();
    const stringify = vi.spyOn(JSON, 'stringify');
    const parse = vi.spyOn(JSON, 'parse');
    act(() => shell.sendToChannel(opened[0].channel, { connections: [conn('a'), conn('b')] }));
    await act(async () => vi.advanceTimersByTimeAsync(500));
    act(() => shell.sendToChannel(opened[0].channel, { connections: [conn('b')] }));
    await flush();
    expect(view.getByTestId('rows').textContent).toBe('b');
    expect(stringify).not.toHaveBeenCalled();
    expect(parse).not.toHaveBeenCalled();
    stringify.mockRestore();
    parse.mockRestore();
  });

  it('a broken stream reopens after a second; the last listener leaving closes it', async () => {
    const view = render(<Rows />);
    await flush();
    send(0, 'Websocket error: connection reset');
    await flush();
    expect(disconnects()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(999));
    expect(opened).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(opened).toHaveLength(2);
    view.unmount();
    await flush();
    expect(disconnects()).toBe(2);
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(opened).toHaveLength(2);
  });

  it('the count has a stream of its own; a disabled user opens nothing but reads the last count', async () => {
    const view = render(<Count />);
    await flush();
    expect(opened.map((o) => o.cmd)).toEqual(['ws_connections_count']);
    send(0, { count: 7 });
    expect(view.getByTestId('count').textContent).toBe('7');
    send(0, {});
    expect(view.getByTestId('count').textContent).toBe('0');
    send(0, { count: 3 });
    view.unmount();
    await flush();
    const disabled = render(<Count enabled={false} />);
    await flush();
    expect(opened).toHaveLength(1);
    expect(disabled.getByTestId('count').textContent).toBe('3');
  });

  // A worker that holds what it is sent until the test lets it answer.
  class HeldMerger implements MergerLike {
    onmessage: MergerLike['onmessage'] = null;
    onerror: MergerLike['onerror'] = null;
    inbox: ToMerger[] = [];
    terminated = false;
    private readonly host = new MergeHost((m) => this.onmessage?.({ data: m } as MessageEvent<FromMerger>));
    postMessage(m: ToMerger) {
      this.inbox.push(m);
    }
    terminate() {
      this.terminated = true;
    }
    answer() {
      act(() => {
        for (const m of this.inbox.splice(0)) this.host.handle(m);
      });
    }
  }
  const withWorkers = () => {
    const workers: HeldMerger[] = [];
    const store = new ConnectionsStore({ merger: () => workers[workers.push(new HeldMerger()) - 1] });
    setConnectionsStoreForTest(store);
    return { store, workers };
  };

  it('hands the text to the worker undecoded as it comes, asks for one merge at a time, and shows rows when it answers', async () => {
    const { store, workers } = withWorkers();
    const listener = vi.fn();
    store.subscribeConnections(listener);
    await flush();
    const parse = vi.spyOn(JSON, 'parse');
    const text = JSON.stringify({ connections: [conn('a'), conn('b')] });
    send(0, text);
    expect(workers).toHaveLength(1);
    expect(workers[0].inbox).toEqual([{ text }]);
    await flush();
    expect(parse).not.toHaveBeenCalled();
    parse.mockRestore();
    expect(workers[0].inbox).toEqual([{ text }, { merge: true }]);
    expect(store.getState().activeConnections).toEqual([]);
    // Later snapshots go on; the next merge waits for the answer and takes only the newest.
    send(0, { connections: [conn('b')] });
    send(0, { connections: [conn('c')] });
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(workers[0].inbox.filter((m) => 'merge' in m)).toHaveLength(1);
    workers[0].answer();
    expect(ids(store.getState().activeConnections)).toEqual(['a', 'b']);
    expect(listener).toHaveBeenCalledTimes(1);
    await flush();
    expect(workers[0].inbox).toEqual([{ merge: true }]);
    workers[0].answer();
    expect(ids(store.getState().activeConnections)).toEqual(['c']);
    expect(ids(store.getState().closedConnections)).toEqual(['a', 'b']);
  });

  it('a long snapshot goes to the worker part by part as it arrives; one cut off by a failed worker is dropped', async () => {
    const { store, workers } = withWorkers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    store.subscribeConnections(() => {});
    await flush();
    const part = (at: RawPart['at'], text: string) => act(() => shell.sendToChannel(opened[0].channel, { part: text, at }));
    const long = (...cs: CoreConnection[]) => {
      const text = JSON.stringify({ connections: cs });
      return [text.slice(0, 16), text.slice(16, 40), text.slice(40)];
    };
    const [first, next, last] = long(conn('a', 1), conn('b', 1));
    part('first', first);
    // A part's text is no failure, whatever it starts with.
    part('next', 'Websocket error');
    expect(workers[0].inbox).toEqual([
      { text: first, part: 'first' },
      { text: 'Websocket error', part: 'next' },
    ]);
    part('first', first);
    part('next', next);
    await flush();
    expect(workers[0].inbox.some((m) => 'merge' in m)).toBe(false);
    part('last', last);
    await flush();
    workers[0].answer();
    expect(ids(store.getState().activeConnections)).toEqual(['a', 'b']);
    expect(disconnects()).toBe(0);
    // The worker fails with half a snapshot sent; the rest goes nowhere, the next merges here.
    const [first2, next2, last2] = long(conn('a', 7));
    await act(async () => vi.advanceTimersByTimeAsync(500));
    part('first', first2);
    part('next', next2);
    act(() => workers[0].onerror?.(new Event('error')));
    part('last', last2);
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(ids(store.getState().activeConnections)).toEqual(['a', 'b']);
    send(0, { connections: [conn('a', 9)] });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(ids(store.getState().activeConnections)).toEqual(['a']);
    expect(ids(store.getState().closedConnections)).toEqual(['b']);
    expect(workers).toHaveLength(1);
    warn.mockRestore();
  });

  it('rows cleared from the closed list while the worker holds a snapshot stay cleared; rows it closes show', async () => {
    const { store, workers } = withWorkers();
    store.subscribeConnections(() => {});
    await flush();
    send(0, { connections: [conn('a'), conn('b'), conn('gone')] });
    await flush();
    workers[0].answer();
    send(0, { connections: [conn('a'), conn('b')] });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    workers[0].answer();
    expect(ids(store.getState().closedConnections)).toEqual(['gone']);
    send(0, { connections: [conn('b')] });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    store.clearClosedConnections();
    workers[0].answer();
    expect(ids(store.getState().closedConnections)).toEqual(['a']);
  });

  it('a worker that outlives the page is replaced; after one fails, snapshots merge in place, the rows right', async () => {
    const { store, workers } = withWorkers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const off = store.subscribeConnections(() => {});
    await flush();
    send(0, { connections: [conn('a', 1), conn('b', 1)] });
    await flush();
    workers[0].answer();
    off();
    await flush();
    expect(workers[0].terminated).toBe(true);
    store.subscribeConnections(() => {});
    await flush();
    send(1, { connections: [conn('a', 5)] });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(workers).toHaveLength(2);
    act(() => workers[1].onerror?.(new Event('error')));
    expect(workers[1].terminated).toBe(true);
    send(1, { connections: [conn('a', 5)] });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(workers).toHaveLength(2);
    expect(ids(store.getState().activeConnections)).toEqual(['a']);
    expect(ids(store.getState().closedConnections)).toEqual(['b']);
    send(1, { connections: [conn('a', 9), conn('d')] });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(ids(store.getState().activeConnections)).toEqual(['a', 'd']);
    expect(store.getState().activeConnections[0]).toMatchObject({ upload: 9, curUpload: 4 });
    expect(warn).toHaveBeenCalledWith('[Connections] The merge worker failed');
    warn.mockRestore();
  });

  it('clearing the closed list tells the listeners, and the list outlives the page that showed it', async () => {
    const store = new ConnectionsStore();
    setConnectionsStoreForTest(store);
    const listener = vi.fn();
    const off = store.subscribeConnections(listener);
    await flush();
    send(0, { connections: [conn('a')] });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    send(0, { connections: [] });
    await flush();
    expect(ids(store.getState().closedConnections)).toEqual(['a']);
    off();
    expect(ids(store.getState().closedConnections)).toEqual(['a']);
    const calls = listener.mock.calls.length;
    store.subscribeConnections(listener);
    store.clearClosedConnections();
    store.clearClosedConnections();
    expect(store.getState().closedConnections).toEqual([]);
    expect(listener.mock.calls.length).toBe(calls + 1);
  });
});
