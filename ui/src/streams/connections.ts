// The core's connection list, merged into active and closed rows, and the connection count.
// One store per page load: the closed list survives leaving the connections page.
import { useCallback, useSyncExternalStore } from 'react';

import { CoreStream, type StreamMessage } from '../services/cmds';

export const MAX_CLOSED = 500;
const MERGE_INTERVAL_MS = 500;
const RETRY_MS = 1000;

const META_FIELDS = [
  'network',
  'type',
  'host',
  'sourceIP',
  'sourcePort',
  'destinationPort',
  'destinationIP',
  'remoteDestination',
  'process',
  'processPath',
] as const;
export type ConnectionMetadata = Record<(typeof META_FIELDS)[number], string>;

export interface ConnectionRow {
  id: string;
  metadata: ConnectionMetadata;
  upload: number;
  download: number;
  start: string;
  chains: string[];
  rule: string;
  rulePayload: string;
  curUpload: number;
  curDownload: number;
}

export interface ConnectionsState {
  uploadTotal: number;
  downloadTotal: number;
  activeConnections: ConnectionRow[];
  closedConnections: ConnectionRow[];
}

export interface CoreConnection {
  id: string;
  metadata?: Partial<Record<string, unknown>>;
  upload?: number;
  download?: number;
  start?: string;
  chains?: string[];
  rule?: string;
  rulePayload?: string;
}

export interface ConnectionsSnapshot {
  uploadTotal?: number;
  downloadTotal?: number;
  connections?: CoreConnection[] | null;
}

export const emptyConnections: ConnectionsState = {
  uploadTotal: 0,
  downloadTotal: 0,
  activeConnections: [],
  closedConnections: [],
};

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

// Unchanged parts keep their identity so list views can skip rows that did not change. Runs
// for every connection once a second: an unchanged part costs comparisons, no allocation.
export function buildRow(c: CoreConnection, prev?: ConnectionRow): ConnectionRow {
  const m = c.metadata ?? {};
  let metadata = prev?.metadata;
  if (metadata) {
    for (const f of META_FIELDS) {
      if (metadata[f] !== text(m[f])) {
        metadata = undefined;
        break;
      }
    }
  }
  if (!metadata) {
    const fresh = {} as ConnectionMetadata;
    for (const f of META_FIELDS) fresh[f] = text(m[f]);
    metadata = fresh;
  }
  let chains = c.chains ?? [];
  if (prev && sameList(prev.chains, chains)) chains = prev.chains;
  const upload = c.upload ?? 0;
  const download = c.download ?? 0;
  const start = c.start ?? '';
  const rule = c.rule ?? '';
  const rulePayload = c.rulePayload ?? '';
  const curUpload = prev ? upload - prev.upload : 0;
  const curDownload = prev ? download - prev.download : 0;
  if (
    prev &&
    prev.metadata === metadata &&
    prev.chains === chains &&
    prev.upload === upload &&
    prev.download === download &&
    prev.start === start &&
    prev.rule === rule &&
    prev.rulePayload === rulePayload &&
    prev.curUpload === curUpload &&
    prev.curDownload === curDownload
  ) {
    return prev;
  }
  return { id: c.id, metadata, upload, download, start, chains, rule, rulePayload, curUpload, curDownload };
}

function sameList(a: readonly string[], b: readonly string[]) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Rows built between two yields of a sliced merge: some ten milliseconds on a slow machine.
export const MERGE_SLICE = 1000;

// The merge in slices: it yields after every `slice` connections, so that a caller can leave
// room for frames between them, and returns the merged state.
export function* mergeInSlices(
  state: ConnectionsState,
  snapshot: ConnectionsSnapshot,
  slice = MERGE_SLICE,
): Generator<void, ConnectionsState> {
  const index = new Map<string, ConnectionRow>();
  for (const r of state.activeConnections) index.set(r.id, r);
  const incoming = snapshot.connections ?? [];
  const active = new Array<ConnectionRow>(incoming.length);
  for (let i = 0; i < incoming.length; i++) {
    if (i > 0 && i % slice === 0) yield;
    const c = incoming[i];
    const prev = index.get(c.id);
    if (prev) index.delete(c.id);
    active[i] = buildRow(c, prev);
  }
  const totals = { uploadTotal: snapshot.uploadTotal ?? 0, downloadTotal: snapshot.downloadTotal ?? 0 };
  if (index.size === 0) return { ...totals, activeConnections: active, closedConnections: state.closedConnections };
  // Map iteration keeps the order of the previous active list.
  const newlyClosed = [...index.values()];
  const n = newlyClosed.length;
  let closed = state.closedConnections.slice(Math.max(0, state.closedConnections.length + n - MAX_CLOSED));
  const room = MAX_CLOSED - closed.length;
  closed = closed.concat(newlyClosed.slice(Math.max(0, n - room)));
  return { ...totals, activeConnections: active, closedConnections: closed };
}

export function mergeConnections(state: ConnectionsState, snapshot: ConnectionsSnapshot): ConnectionsState {
  const steps = mergeInSlices(state, snapshot, Infinity);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

type Listener = () => void;

// Only the newest of the messages that arrive between two merges is ever decoded, and a
// message the bridge already decoded is taken as it is.
const decoded = (m: StreamMessage): unknown => (m.value !== undefined ? m.value : JSON.parse(m.data));
type Opener = () => Promise<CoreStream>;

// Opens a stream while it has listeners, retries a failed open or a broken stream after a
// second, and closes it when the last listener leaves.
class StreamControl {
  readonly listeners = new Set<Listener>();
  private stream?: CoreStream;
  private opening = false;
  private retry?: ReturnType<typeof setTimeout>;

  constructor(
    private readonly label: string,
    private readonly open: () => Promise<CoreStream>,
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
        // Failures come as text; a decoded message is never one.
        if (m.value === undefined && m.data.startsWith('Websocket error')) this.broken(s);
        else this.onMessage(m);
      });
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

  private broken(s: CoreStream) {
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
}

export class ConnectionsStore {
  private state: ConnectionsState = emptyConnections;
  private count = { activeConnectionCount: 0 };
  private lastMerge = -Infinity;
  private pending?: StreamMessage;
  private mergeTimer?: ReturnType<typeof setTimeout>;
  private merging?: Generator<void, ConnectionsState>;
  // Closed rows the user cleared while a merge that still holds them ran.
  private cleared?: Set<ConnectionRow>;
  private readonly now: () => number;
  readonly connections: StreamControl;
  readonly counter: StreamControl;

  constructor(options: ConnectionsStoreOptions = {}) {
    this.now = options.now ?? (() => Date.now());
    this.connections = new StreamControl(
      'connection',
      options.openConnections ?? (() => CoreStream.connect_connections()),
      (m) => this.receive(m),
      () => {
        this.pending = undefined;
        this.merging = undefined;
        this.cleared = undefined;
        clearTimeout(this.mergeTimer);
        this.mergeTimer = undefined;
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

  // The merge and the render it causes run as tasks of their own, never in the task that
  // received and decoded the message, and a big list merges in slices, one task each: shorter
  // tasks leave room for frames between them. Rows show once the whole merge is done.
  private receive(m: StreamMessage) {
    this.pending = m;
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

  private merge() {
    const m = this.pending;
    if (m === undefined || this.connections.listeners.size === 0) return;
    this.pending = undefined;
    let snapshot: ConnectionsSnapshot;
    try {
      snapshot = decoded(m) as ConnectionsSnapshot;
    } catch {
      console.warn('[Connections] Failed to parse websocket payload');
      return;
    }
    this.lastMerge = this.now();
    this.merging = mergeInSlices(this.state, snapshot ?? {});
    this.step();
  }

  private step() {
    const steps = this.merging;
    if (!steps) return;
    const r = steps.next();
    if (!r.done) {
      this.mergeTimer = setTimeout(() => {
        this.mergeTimer = undefined;
        if (this.merging === steps) this.step();
      }, 0);
      return;
    }
    this.merging = undefined;
    this.state = r.value;
    const cleared = this.cleared;
    this.cleared = undefined;
    if (cleared) {
      this.state = { ...this.state, closedConnections: this.state.closedConnections.filter((c) => !cleared.has(c)) };
    }
    for (const l of [...this.connections.listeners]) l();
    if (this.pending) this.schedule();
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
    if (this.merging) {
      this.cleared ??= new Set();
      for (const c of this.state.closedConnections) this.cleared.add(c);
    }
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
