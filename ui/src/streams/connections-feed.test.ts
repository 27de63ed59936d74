import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import type { SocketLike } from '../shell/worker';
import * as shell from '../test/fake-shell';
import { CoreStream } from '../services/cmds';
import { feedWorker } from './connections-feed';
import type { FromFeed, ToFeed } from './connections-merge';
import { ConnectionsStore, type MergerLike } from './connections';

// The bridge as a worker's socket meets it: a call of ws_connections answers a stream id,
// ws_disconnect answers null; the test sends the frames.
class BridgeSocket implements SocketLike {
  readyState = 0;
  sent: { t: string; id?: number; cmd?: string; args?: Record<string, unknown>; channel?: number }[] = [];
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  refuse = false;
  constructor(readonly url: string) {
    queueMicrotask(() => {
      if (this.readyState !== 0) return;
      this.readyState = 1;
      this.onopen?.({} as Event);
    });
  }
  send(data: string) {
    const frame = JSON.parse(data) as BridgeSocket['sent'][number];
    this.sent.push(frame);
    if (frame.t !== 'invoke') return;
    const ok = !this.refuse;
    const value = frame.cmd === 'plugin:mihomo|ws_connections' ? 'stream-1' : null;
    queueMicrotask(() => this.text(JSON.stringify({ t: 'reply', id: frame.id, ok, value, error: 'refused' })));
  }
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }
  text(data: string) {
    if (this.readyState === 1) this.onmessage?.({ data } as MessageEvent);
  }
  channel() {
    const call = this.sent.find((f) => f.cmd === 'plugin:mihomo|ws_connections');
    return (call?.args?.onMessage as { __channel__: number }).__channel__;
  }
  // A message on the stream's channel cut into the bridge's '+' parts.
  parts(message: string, cuts: number[]) {
    const frame = `{"t":"channel","channel":${this.channel()},"message":${message}}`;
    const texts: string[] = [];
    let from = 0;
    for (const cut of cuts) {
      texts.push(`+${frame.slice(from, cut)}`);
      from = cut;
    }
    texts.push(frame.slice(from));
    return texts;
  }
  deliver(message: string, cuts: number[] = []) {
    for (const t of this.parts(message, cuts)) this.text(t);
  }
  commands() {
    return this.sent.map((f) => f.cmd ?? f.t);
  }
}

const snapshot = (...ids: string[]) =>
  JSON.stringify({ connections: ids.map((id, i) => ({ id, upload: i, download: i, metadata: { host: id } })) });
// Lets every task and answer due now run: a task a task schedules runs a millisecond later.
const flush = () => vi.advanceTimersByTimeAsync(20);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the merge worker taking the stream on its own socket', () => {
  function worker() {
    const sockets: BridgeSocket[] = [];
    const out: FromFeed[] = [];
    const handle = feedWorker(
      (m) => out.push(m),
      (url) => sockets[sockets.push(new BridgeSocket(url)) - 1],
    );
    const said = () => out.splice(0).map((m) => ('patch' in m ? m.patch.fresh.map((r) => r.id) : Object.keys(m)[0]));
    return { handle: (m: ToFeed) => handle(m), sockets, said };
  }

  it('opens the stream with the page address, merges what it receives whole or in parts, and says when a snapshot arrived', async () => {
    const { handle, sockets, said } = worker();
    handle({ open: 'ws://h/ipc?token=abc' });
    await flush();
    expect(sockets.map((s) => s.url)).toEqual(['ws://h/ipc?token=abc']);
    const [s] = sockets;
    expect(s.sent[0]).toMatchObject({
      cmd: 'plugin:mihomo|ws_connections',
      args: { onMessage: { __channel__: expect.any(Number) } },
    });
    expect(said()).toEqual(['opened']);
    s.deliver(snapshot('a'));
    handle({ merge: true });
    expect(said()).toEqual(['arrived', ['a']]);
    // A long one: nothing is said until its last part, and only the newest is merged.
    const long = s.parts(snapshot('a', 'b', 'c'), [30, 70]);
    for (const t of long.slice(0, -1)) s.text(t);
    expect(said()).toEqual([]);
    s.text(long.at(-1)!);
    s.deliver(snapshot('a', 'b', 'd'), [30, 70, 90]);
    expect(said()).toEqual(['arrived', 'arrived']);
    handle({ merge: true });
    expect(said()).toEqual([['b', 'd']]);
  });

  it('a failure on the stream, a refused open or a closed socket is lost; a failed stream is disconnected', async () => {
    const { handle, sockets, said } = worker();
    handle({ open: 'ws://h/ipc?token=abc' });
    await flush();
    said();
    sockets[0].deliver('"Websocket error: connection reset"');
    expect(said()).toEqual(['lost']);
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[0].commands()).toEqual(['plugin:mihomo|ws_connections', 'drop', 'plugin:mihomo|ws_disconnect']);
    expect(sockets[0].sent[2].args).toEqual({ id: 'stream-1', forceTimeout: 1000 });
    await flush();
    expect(sockets[0].readyState).toBe(3);
    // The socket closing after the failure says nothing more.
    expect(said()).toEqual([]);

    handle({ open: 'ws://h/ipc?token=abc' });
    await flush();
    expect(said()).toEqual(['opened']);
    sockets[1].close();
    expect(said()).toEqual(['lost']);
    // Its messages have gone with it.
    sockets[1].readyState = 1;
    sockets[1].deliver(snapshot('x'));
    expect(said()).toEqual([]);

    handle({ open: 'ws://h/ipc?token=abc' });
    sockets[2].refuse = true;
    await flush();
    expect(said()).toEqual(['lost']);
    expect(sockets[2].readyState).toBe(3);
  });

  it('close ends the stream, then the socket; one closed while it opens leaves nothing open', async () => {
    const { handle, sockets, said } = worker();
    handle({ open: 'ws://h/ipc?token=abc' });
    await flush();
    said();
    handle({ close: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[0].commands()).toEqual(['plugin:mihomo|ws_connections', 'drop', 'plugin:mihomo|ws_disconnect']);
    await flush();
    expect(sockets[0].readyState).toBe(3);

    handle({ open: 'ws://h/ipc?token=abc' });
    handle({ close: true });
    await flush();
    expect(sockets[1].readyState).toBe(3);
    expect(said()).toEqual([]);
    // Reopened at once: the first open's socket goes, the second's stays.
    handle({ open: 'ws://h/ipc?token=abc' });
    await flush();
    handle({ open: 'ws://h/ipc?token=abc' });
    await flush();
    expect(sockets.map((s) => s.readyState)).toEqual([3, 3, 3, 1]);
    expect(said()).toEqual(['opened', 'opened']);
  });
});

describe('the connections store with a worker that takes its own stream', () => {
  // A worker answering in a task of its own, as a real one does.
  class FeedMerger implements MergerLike {
    onmessage: MergerLike['onmessage'] = null;
    onerror: MergerLike['onerror'] = null;
    terminated = false;
    private readonly handle: (m: ToFeed) => void;
    constructor(
      readonly sockets: BridgeSocket[],
      refuse: boolean,
    ) {
      this.handle = feedWorker(
        (m) => setTimeout(() => !this.terminated && this.onmessage?.({ data: m } as MessageEvent<FromFeed>)),
        (url) => {
          const s = new BridgeSocket(url);
          s.refuse = refuse;
          return sockets[sockets.push(s) - 1];
        },
      );
    }
    postMessage(m: ToFeed) {
      setTimeout(() => !this.terminated && this.handle(m));
    }
    terminate() {
      this.terminated = true;
      // A terminated worker's sockets close with it.
      for (const s of this.sockets) s.close();
    }
  }

  function setup({ refuse = false } = {}) {
    shell.resetShell();
    CoreStream.instances.clear();
    const pageStreams: string[] = [];
    shell.commands.set('plugin:mihomo|ws_connections', () => {
      pageStreams.push('ws_connections');
      return 9;
    });
    shell.commands.set('plugin:mihomo|ws_disconnect', () => null);
    const sockets: BridgeSocket[] = [];
    const workers: FeedMerger[] = [];
    const store = new ConnectionsStore({
      merger: () => workers[workers.push(new FeedMerger(sockets, refuse)) - 1],
      feedAddress: () => 'ws://h/ipc?token=abc',
    });
    return { store, sockets, workers, pageStreams };
  }
  const active = (store: ConnectionsStore) => store.getState().activeConnections.map((r) => r.id);

  it('the page opens no stream of its own; rows come from the worker at most every 500 ms', async () => {
    const { store, sockets, pageStreams } = setup();
    const listener = vi.fn();
    store.subscribeConnections(listener);
    await flush();
    expect(sockets).toHaveLength(1);
    expect(pageStreams).toEqual([]);
    sockets[0].deliver(snapshot('a'));
    await flush();
    expect(active(store)).toEqual(['a']);
    sockets[0].deliver(snapshot('a', 'b'));
    await vi.advanceTimersByTimeAsync(100);
    sockets[0].deliver(snapshot('c'));
    await vi.advanceTimersByTimeAsync(300);
    expect(active(store)).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(200);
    expect(active(store)).toEqual(['c']);
    expect(store.getState().closedConnections.map((r) => r.id)).toEqual(['a']);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('a lost stream reopens after a second on a new socket; the last listener leaving ends the worker and its socket', async () => {
    const { store, sockets, workers } = setup();
    const off = store.subscribeConnections(() => {});
    await flush();
    sockets[0].deliver('"Websocket error: connection reset"');
    await vi.advanceTimersByTimeAsync(999);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(sockets).toHaveLength(2);
    sockets[1].deliver(snapshot('a'));
    await vi.advanceTimersByTimeAsync(500);
    expect(active(store)).toEqual(['a']);
    off();
    expect(workers[0].terminated).toBe(true);
    expect(sockets[1].readyState).toBe(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sockets).toHaveLength(2);
  });

  it('a listener that leaves while the stream opens does not stop the next from opening it', async () => {
    const { store, sockets, workers } = setup();
    const off = store.subscribeConnections(() => {});
    // The worker has its socket but has not answered yet.
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets).toHaveLength(1);
    off();
    await flush();
    store.subscribeConnections(() => {});
    await flush();
    expect(workers.map((w) => w.terminated)).toEqual([true, false]);
    expect(sockets.map((s) => s.readyState)).toEqual([3, 1]);
    sockets[1].deliver(snapshot('b'));
    await vi.advanceTimersByTimeAsync(500);
    expect(active(store)).toEqual(['b']);
  });

  it('after the worker fails the page takes the stream itself and merges in place', async () => {
    const { store, sockets, workers, pageStreams } = setup();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    store.subscribeConnections(() => {});
    await flush();
    sockets[0].deliver(snapshot('a'));
    await flush();
    workers[0].onerror?.(new Event('error'));
    expect(sockets[0].readyState).toBe(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(pageStreams).toEqual(['ws_connections']);
    expect(workers).toHaveLength(1);
    const channel = shell.calls.find((c) => c.cmd === 'plugin:mihomo|ws_connections')!.args.onMessage as { id: number };
    shell.sendToChannel(channel.id, snapshot('a', 'b'));
    await vi.advanceTimersByTimeAsync(500);
    expect(active(store)).toEqual(['a', 'b']);
    expect(warn).toHaveBeenCalledWith('[Connections] The merge worker failed');
    warn.mockRestore();
  });

  it('when the worker cannot open a stream of its own the page takes the stream, the worker still merging', async () => {
    const { store, sockets, workers, pageStreams } = setup({ refuse: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    store.subscribeConnections(() => {});
    await flush();
    expect(sockets.map((s) => s.readyState)).toEqual([3]);
    expect(pageStreams).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(pageStreams).toEqual(['ws_connections']);
    expect(sockets).toHaveLength(1);
    const channel = shell.calls.find((c) => c.cmd === 'plugin:mihomo|ws_connections')!.args.onMessage as { id: number };
    shell.sendToChannel(channel.id, snapshot('a'));
    await flush();
    expect(active(store)).toEqual(['a']);
    expect(workers).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith('[Connections] The merge worker could not open the stream');
    warn.mockRestore();
  });
});
