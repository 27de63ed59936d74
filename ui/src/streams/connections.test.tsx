// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import * as shell from '../test/fake-shell';
import { CoreStream } from '../services/cmds';
import {
  buildRow,
  type ConnectionsState,
  ConnectionsStore,
  type CoreConnection,
  emptyConnections,
  MERGE_SLICE,
  mergeConnections,
  mergeInSlices,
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

  const previous = (n: number, prefix = 'c') =>
    mergeConnections(emptyConnections, { connections: range(0, n, prefix).map((id) => conn(id, 1, 1)) });
  it.each([
    ['nothing', 0, 0, 3],
    ['one row', 1, 0, 3],
    ['one short of a slice', 2, 0, 3],
    ['exactly one slice', 3, 0, 3],
    ['one past a slice, over rows that all moved', 4, 4, 3],
    ['a list where half closed and new ones came', 7, 10, 3],
  ])('a merge in slices of %s ends as the whole merge does', (_, n, before, slice) => {
    const state = previous(before);
    // The second half of the old rows close; the rest move on, new ones join.
    const snapshot = {
      uploadTotal: 5,
      connections: [...range(0, Math.floor(before / 2)), ...range(100, n - Math.floor(before / 2))].map((id) => conn(id, 3, 4)),
    };
    const steps = mergeInSlices(state, snapshot, slice);
    let yields = 0;
    let r = steps.next();
    for (; !r.done; r = steps.next()) yields++;
    expect(r.value).toEqual(mergeConnections(state, snapshot));
    expect(yields).toBe(Math.max(0, Math.ceil(n / slice) - 1));
  });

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

  it('merges a big list over several tasks and shows it only whole, once', async () => {
    const store = new ConnectionsStore();
    setConnectionsStoreForTest(store);
    const listener = vi.fn();
    store.subscribeConnections(listener);
    await flush();
    const big = range(0, MERGE_SLICE * 2 + 5);
    send(0, { connections: big.map((id) => conn(id)) });
    await act(async () => void (await vi.advanceTimersToNextTimerAsync()));
    expect(store.getState().activeConnections).toEqual([]);
    // A snapshot arriving meanwhile waits for the merge under way, then comes in its turn.
    send(0, { connections: [conn('late')] });
    await act(async () => void (await vi.advanceTimersToNextTimerAsync()));
    expect(store.getState().activeConnections).toEqual([]);
    await act(async () => void (await vi.advanceTimersToNextTimerAsync()));
    expect(ids(store.getState().activeConnections)).toEqual(big);
    expect(listener).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(ids(store.getState().activeConnections)).toEqual(['late']);
  });

  it('rows cleared from the closed list while a merge runs stay cleared; rows it closes show', async () => {
    const store = new ConnectionsStore();
    setConnectionsStoreForTest(store);
    store.subscribeConnections(() => {});
    await flush();
    const big = range(0, MERGE_SLICE + 2);
    send(0, { connections: [...big, 'gone'].map((id) => conn(id)) });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    send(0, { connections: big.map((id) => conn(id)) });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(ids(store.getState().closedConnections)).toEqual(['gone']);
    send(0, { connections: big.slice(1).map((id) => conn(id)) });
    await act(async () => void (await vi.advanceTimersToNextTimerAsync()));
    store.clearClosedConnections();
    expect(store.getState().closedConnections).toEqual([]);
    await act(async () => void (await vi.advanceTimersToNextTimerAsync()));
    expect(ids(store.getState().closedConnections)).toEqual(['c0']);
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
