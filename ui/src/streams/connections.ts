// The core's connection list, merged into active and closed rows, and the connection count.
// One store per page load: the closed list survives leaving the connections page.
import { useCallback, useSyncExternalStore } from 'react';

import { CoreStream, type StreamMessage } from '../services/cmds';
import { bridgeAddress } from '../shell';

import {
  applyPatch,
  type ConnectionsState,
  emptyConnections,
  type FromFeed,
  type FromMerger,
  MergeHost,
  type ToFeed,
} from './connections-merge';

export {
  buildRow,
  type ConnectionMetadata,
  type ConnectionRow,
  type ConnectionsSnapshot,
  type ConnectionsState,
  type CoreConnection,
  emptyConnections,
  MAX_CLOSED,
  mergeConnections,
} from './connections-merge';

const MERGE_INTERVAL_MS = 500;
const RETRY_MS = 1000;

type Listener = () => void;

const decoded = (m: StreamMessage): unknown => (m.value !== undefined ? m.value : JSON.parse(m.data));

export interface MergerLike {
  postMessage(message: ToFeed): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<FromFeed>) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

function workerMerger(): MergerLike | null {
  if (typeof window === 'undefined' || typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./connections.worker.ts', import.meta.url), { type: 'module' }) as unknown as MergerLike;
  } catch {
    return null;
  }
}

// Where there are no workers the same host runs on this thread, answering at once. It takes
// no stream of its own: the page's stream feeds it.
export function inPlaceMerger(): MergerLike {
  const merger: MergerLike = {
    onmessage: null,
    onerror: null,
    terminate() {},
    postMessage: (m) => {
      if (!('open' in m) && !('close' in m)) host.handle(m);
    },
  };
  const host = new MergeHost((out) => merger.onmessage?.({ data: out } as MessageEvent<FromFeed>));
  return merger;
}

// The page's bridge address for a worker's own socket, where there are workers.
const workerFeedAddress = () => (typeof window === 'undefined' || typeof Worker === 'undefined' ? null : bridgeAddress());

type Opener = () => Promise<CoreStream>;

// What the stream control holds: the page's core stream, or the worker's own.
interface StreamLike {
  addListener(cb: (m: StreamMessage) => void): unknown;
  close(): Promise<void>;
  // A stream that fails without a message says so here.
  onLost?(cb: () => void): void;
}

// The merge worker's stream as the page sees it: its snapshots never come here.
class FeedStream implements StreamLike {
  private lostCb?: () => void;
  constructor(private readonly close_: () => void) {}
  addListener() {}
  onLost(cb: () => void) {
    this.lostCb = cb;
  }
  lost() {
    this.lostCb?.();
  }
  close() {
    this.close_();
    return Promise.resolve();
  }
}

// Opens a stream while it has listeners, retries a failed open or a broken stream after a
// second, and closes it when the last listener leaves.
class StreamControl {
  readonly listeners = new Set<Listener>();
  private stream?: StreamLike;
  private opening = false;
  private retry?: ReturnType<typeof setTimeout>;

  constructor(
    private readonly label: string,
    private readonly open: () => Promise<StreamLike>,
    private readonly onMessage: (m: StreamMessage) => void,
    private readonly onIdle: () => void = () => {},
  ) {}

  async start() {
    if (this.listeners.size === 0 || this.stream || this.opening) return;
    this.opening = true;
    try {
      const s = await this.open();
      if (this.listeners.size === 0) {
        void s.close();
        return;
      }
      s.addListener((m) => {
        // Failures come as short text; a decoded message or a part of a long one is never one.
        if (m.value === undefined && m.part === undefined && m.data.startsWith('Websocket error')) this.broken(s);
        else this.onMessage(m);
      });
      s.onLost?.(() => this.broken(s));
      this.stream = s;
    } catch {
      this.scheduleRetry();
    } finally {
      this.opening = false;
    }
  }

  private scheduleRetry() {
    clearTimeout(this.retry);
    if (this.listeners.size === 0) return;
    this.retry = setTimeout(() => {
      this.retry = undefined;
      void this.start();
    }, RETRY_MS);
  }

  private broken(s: StreamLike) {
    if (this.stream !== s) return;
    this.stream = undefined;
    void s.close();
    this.scheduleRetry();
  }

  stopIfIdle() {
    if (this.listeners.size > 0) return;
    this.onIdle();
    clearTimeout(this.retry);
    this.retry = undefined;
    const s = this.stream;
    this.stream = undefined;
    if (s) s.close().catch(() => console.warn(`Failed to close ${this.label} websocket`));
  }

  isOpen() {
    return this.stream !== undefined;
  }
}

export interface ConnectionsStoreOptions {
  openConnections?: Opener;
  openCount?: Opener;
  now?: () => number;
  merger?: () => MergerLike | null;
  // The bridge address a merge worker takes the connection stream on, by a socket of its own;
  // null: the page takes the stream and hands its text on. By default a real worker does.
  feedAddress?: () => string | null;
}

export class ConnectionsStore {
  private state: ConnectionsState = emptyConnections;
  private count = { activeConnectionCount: 0 };
  private lastMerge = -Infinity;
  // The merger holds a whole snapshot not yet merged. Its text is not kept here as well: held
  // until the merge, megabytes a second would outlive the young heap.
  private waiting = false;
  private mergeTimer?: ReturnType<typeof setTimeout>;
  private merger?: MergerLike;
  // A worker that failed once is not started again: its snapshots merge here instead.
  private workerFailed = false;
  // A snapshot is with the merger; the next waits for its answer.
  private merging = false;
  // The merger runs on this thread: it takes no stream of its own.
  private inPlace = false;
  // The worker could not open a stream of its own: this page takes the stream from then on.
  private feedRefused = false;
  // The merge worker's own stream, and its open while the worker has not answered it.
  private feed?: { stream: FeedStream; opening?: { resolve: () => void; reject: (e: Error) => void } };
  private readonly now: () => number;
  private readonly createMerger: () => MergerLike | null;
  private readonly feedAddress: () => string | null;
  private readonly openConnections: Opener;
  readonly connections: StreamControl;
  readonly counter: StreamControl;

  constructor(options: ConnectionsStoreOptions = {}) {
    this.now = options.now ?? (() => Date.now());
    this.createMerger = options.merger ?? workerMerger;
    this.feedAddress = options.feedAddress ?? (options.merger ? () => null : workerFeedAddress);
    this.openConnections = options.openConnections ?? (() => CoreStream.connect_connections());
    this.connections = new StreamControl(
      'connection',
      () => this.openStream(),
      (m) => this.receive(m),
      () => {
        this.waiting = false;
        clearTimeout(this.mergeTimer);
        this.mergeTimer = undefined;
        // The worker's thread and rows go with the page; a new one starts from the rows
        // shown, and its first answer brings every row whole. Its socket closes with it.
        this.dropMerger();
        this.feedLost();
      },
    );
    this.counter = new StreamControl(
      'connections count',
      options.openCount ?? (() => CoreStream.connect_connections_count()),
      (m) => this.receiveCount(m),
    );
  }

  getState = () => this.state;
  getCount = () => this.count;

  subscribeConnections = (listener: Listener) => this.subscribe(this.connections, listener);
  subscribeCount = (listener: Listener) => this.subscribe(this.counter, listener);

  private subscribe(control: StreamControl, listener: Listener) {
    control.listeners.add(listener);
    void control.start();
    return () => {
      control.listeners.delete(listener);
      control.stopIfIdle();
    };
  }

  // Each message goes to the merger as it arrives, a long one part by part, so that no task
  // here copies megabytes. Only the newest of those that arrive between two merges is merged,
  // in a task of its own, never in the one that received it.
  private receive(m: StreamMessage) {
    // A message the bridge decoded goes as it is.
    this.mergerNow().postMessage(m.value !== undefined ? { value: m.value } : { text: m.data, part: m.part });
    if (m.part === 'first' || m.part === 'next') return;
    this.waiting = true;
    this.schedule();
  }

  private schedule() {
    if (this.mergeTimer || this.merging) return;
    const since = this.now() - this.lastMerge;
    this.mergeTimer = setTimeout(
      () => {
        this.mergeTimer = undefined;
        this.merge();
      },
      Math.max(0, MERGE_INTERVAL_MS - since),
    );
  }

  // The stream goes to the merge worker when it can take it on a socket of its own, so that
  // its text never reaches this thread; otherwise this page takes it.
  private async openStream(): Promise<StreamLike> {
    // The worker's own stream is dropped like the page's by a fresh page's clean-up.
    await CoreStream.whenCleared();
    const merger = this.mergerNow();
    const address = this.inPlace || this.feedRefused ? null : this.feedAddress();
    if (!address) return this.openConnections();
    return new Promise<StreamLike>((resolve, reject) => {
      const stream = new FeedStream(() => {
        if (this.feed?.stream !== stream) return;
        this.feed = undefined;
        if (this.merger === merger) merger.postMessage({ close: true });
      });
      this.feed = { stream, opening: { resolve: () => resolve(stream), reject } };
      merger.postMessage({ open: address });
    });
  }

  private fed(out: FromFeed) {
    const feed = this.feed;
    if ('arrived' in out) {
      if (this.connections.listeners.size === 0) return;
      this.waiting = true;
      this.schedule();
    } else if ('opened' in out) {
      feed?.opening?.resolve();
      if (feed) feed.opening = undefined;
    } else if ('lost' in out) {
      if (feed?.opening) {
        console.warn('[Connections] The merge worker could not open the stream');
        this.feedRefused = true;
      }
      this.feedLost();
    }
  }

  // The worker's stream failed, or the worker with it: the stream control opens another.
  private feedLost() {
    const feed = this.feed;
    this.feed = undefined;
    if (!feed) return;
    if (feed.opening) feed.opening.reject(new Error('[Connections] The stream did not open'));
    else feed.stream.lost();
  }

  private mergerNow(): MergerLike {
    if (this.merger) return this.merger;
    const made = this.workerFailed ? null : this.createMerger();
    this.inPlace = !made;
    const merger = made ?? inPlaceMerger();
    merger.onmessage = (e) => {
      if (this.merger !== merger) return;
      const out = e.data;
      if ('arrived' in out || 'opened' in out || 'lost' in out) this.fed(out);
      else this.answered(out);
    };
    merger.onerror = () => {
      if (this.merger !== merger) return;
      console.warn('[Connections] The merge worker failed');
      this.workerFailed = true;
      // What it held goes with it; the stream's next snapshot comes within a second.
      this.waiting = false;
      this.dropMerger();
      this.feedLost();
    };
    this.merger = merger;
    return merger;
  }

  private dropMerger() {
    this.merger?.terminate();
    this.merger = undefined;
    this.merging = false;
  }

  private merge() {
    if (!this.waiting || !this.merger || this.connections.listeners.size === 0) return;
    this.waiting = false;
    this.lastMerge = this.now();
    this.merging = true;
    this.merger.postMessage({ merge: true });
  }

  // Every answer applies, in order: the worker's rows are the page's rows.
  private answered(out: FromMerger) {
    this.merging = false;
    if ('failed' in out) {
      console.warn('[Connections] Failed to parse websocket payload');
    } else if ('patch' in out) {
      this.state = applyPatch(this.state, out.patch);
      for (const l of [...this.connections.listeners]) l();
    }
    if (this.waiting) this.schedule();
  }

  private receiveCount(m: StreamMessage) {
    let value: { count?: number };
    try {
      value = decoded(m) as { count?: number };
    } catch {
      console.warn('[Connections] Failed to parse connections count payload');
      return;
    }
    this.count = { activeConnectionCount: value?.count ?? 0 };
    for (const l of [...this.counter.listeners]) l();
  }

  clearClosedConnections = () => {
    if (this.state.closedConnections.length === 0) return;
    this.state = { ...this.state, closedConnections: [] };
    for (const l of [...this.connections.listeners]) l();
  };
}

let store: ConnectionsStore | null = null;

export function connectionsStore(): ConnectionsStore {
  store ??= new ConnectionsStore();
  return store;
}

export function setConnectionsStoreForTest(s: ConnectionsStore | null) {
  store = s;
}

const noSubscription = () => () => {};

export function useConnectionSetupData({ enabled = true }: { enabled?: boolean } = {}) {
  const s = connectionsStore();
  const data = useSyncExternalStore(enabled ? s.subscribeConnections : noSubscription, s.getState);
  const clearClosedConnections = useCallback(() => s.clearClosedConnections(), [s]);
  return { response: { data }, clearClosedConnections };
}

export function useConnectionsCount({ enabled = true }: { enabled?: boolean } = {}) {
  const s = connectionsStore();
  const data = useSyncExternalStore(enabled ? s.subscribeCount : noSubscription, s.getCount);
  return { response: { data } };
}
