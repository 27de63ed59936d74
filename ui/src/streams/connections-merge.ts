// How the core's connection snapshots become the page's rows. A snapshot of thousands of
// connections is megabytes of text a second: its decode and merge run in a worker, which
// hands the page a patch of what changed; applying it costs the page a pass over the ids.
// Kept free of React and the shell so that the worker can load it.

export const MAX_CLOSED = 500;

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

// The previous active rows that the new list lacks join the closed list in their old order;
// the closed list keeps its newest MAX_CLOSED.
function closeRows(closed: ConnectionRow[], newlyClosed: ConnectionRow[]): ConnectionRow[] {
  if (newlyClosed.length === 0) return closed;
  const n = newlyClosed.length;
  const kept = closed.slice(Math.max(0, closed.length + n - MAX_CLOSED));
  const room = MAX_CLOSED - kept.length;
  return kept.concat(newlyClosed.slice(Math.max(0, n - room)));
}

export function mergeConnections(state: ConnectionsState, snapshot: ConnectionsSnapshot): ConnectionsState {
  const index = new Map<string, ConnectionRow>();
  for (const r of state.activeConnections) index.set(r.id, r);
  const incoming = snapshot.connections ?? [];
  const active = new Array<ConnectionRow>(incoming.length);
  for (let i = 0; i < incoming.length; i++) {
    const c = incoming[i];
    const prev = index.get(c.id);
    if (prev) index.delete(c.id);
    active[i] = buildRow(c, prev);
  }
  return {
    uploadTotal: snapshot.uploadTotal ?? 0,
    downloadTotal: snapshot.downloadTotal ?? 0,
    activeConnections: active,
    // Map iteration keeps the order of the previous active list.
    closedConnections: closeRows(state.closedConnections, [...index.values()]),
  };
}

// What changed in the active list between two snapshots. Counters that moved travel as
// numbers; only connections new to the list, or whose other fields changed, travel whole.
export interface ConnectionsPatch {
  uploadTotal: number;
  downloadTotal: number;
  // The active ids in order; null when they are those of the previous patch.
  order: string[] | null;
  fresh: ConnectionRow[];
  freshAt: Int32Array;
  moved: Int32Array;
  // upload, download, curUpload, curDownload of each moved row.
  counters: Float64Array;
}

// The worker's side: the active rows as the page holds them after the last patch.
export class ConnectionsDiffer {
  private active: ConnectionRow[] = [];

  next(snapshot: ConnectionsSnapshot): ConnectionsPatch {
    const old = this.active;
    const index = new Map<string, ConnectionRow>();
    for (const r of old) index.set(r.id, r);
    const incoming = snapshot.connections ?? [];
    const rows = new Array<ConnectionRow>(incoming.length);
    let sameOrder = incoming.length === old.length;
    const fresh: ConnectionRow[] = [];
    const freshAt: number[] = [];
    const moved: number[] = [];
    const counters: number[] = [];
    for (let i = 0; i < incoming.length; i++) {
      const c = incoming[i];
      if (sameOrder && old[i].id !== c.id) sameOrder = false;
      const prev = index.get(c.id);
      if (prev) index.delete(c.id);
      const row = buildRow(c, prev);
      rows[i] = row;
      if (row === prev) continue;
      if (
        prev &&
        row.metadata === prev.metadata &&
        row.chains === prev.chains &&
        row.start === prev.start &&
        row.rule === prev.rule &&
        row.rulePayload === prev.rulePayload
      ) {
        moved.push(i);
        counters.push(row.upload, row.download, row.curUpload, row.curDownload);
      } else {
        fresh.push(row);
        freshAt.push(i);
      }
    }
    this.active = rows;
    return {
      uploadTotal: snapshot.uploadTotal ?? 0,
      downloadTotal: snapshot.downloadTotal ?? 0,
      order: sameOrder ? null : rows.map((r) => r.id),
      fresh,
      freshAt: Int32Array.from(freshAt),
      moved: Int32Array.from(moved),
      counters: Float64Array.from(counters),
    };
  }
}

// The page's side: the state mergeConnections would give for the same snapshot. Rows whose
// counters moved keep their metadata and chains objects; untouched rows stay the same object.
export function applyPatch(state: ConnectionsState, patch: ConnectionsPatch): ConnectionsState {
  const prev = state.activeConnections;
  let active: ConnectionRow[];
  let closed = state.closedConnections;
  if (patch.order) {
    const index = new Map<string, ConnectionRow>();
    for (const r of prev) index.set(r.id, r);
    active = new Array<ConnectionRow>(patch.order.length);
    for (let i = 0; i < patch.order.length; i++) {
      const id = patch.order[i];
      const row = index.get(id);
      // A connection new to the list comes among the fresh rows.
      if (row) {
        index.delete(id);
        active[i] = row;
      }
    }
    closed = closeRows(closed, [...index.values()]);
  } else {
    active = prev.slice();
  }
  for (let k = 0; k < patch.fresh.length; k++) active[patch.freshAt[k]] = patch.fresh[k];
  const { moved, counters } = patch;
  for (let k = 0; k < moved.length; k++) {
    const i = moved[k];
    const at = k * 4;
    const r = active[i];
    // Written out rather than spread: thousands a second, and a literal of a fixed shape is
    // several times cheaper to build.
    active[i] = {
      id: r.id,
      metadata: r.metadata,
      upload: counters[at],
      download: counters[at + 1],
      start: r.start,
      chains: r.chains,
      rule: r.rule,
      rulePayload: r.rulePayload,
      curUpload: counters[at + 2],
      curDownload: counters[at + 3],
    };
  }
  return {
    uploadTotal: patch.uploadTotal,
    downloadTotal: patch.downloadTotal,
    activeConnections: active,
    closedConnections: closed,
  };
}

// Messages between the page and the merge worker. A snapshot comes as the stream's text, a
// long one in parts as they arrive, or as a value when the bridge already decoded it; it waits
// in the worker until the page asks for a merge, when a newer one replaces it. The answer is a
// patch; a failure when the text was no JSON (the worker's rows then stay as they were); idle
// when no whole snapshot waited.
export type ToMerger = { text: string; part?: 'first' | 'next' | 'last' } | { value: unknown } | { merge: true };
export type FromMerger = { patch: ConnectionsPatch } | { failed: true } | { idle: true };

// A worker may take the stream on a socket of its own (open, with the page's bridge address):
// it tells the page when the stream is opened, when a whole snapshot has arrived, and when
// the stream failed or its socket closed (lost; then nothing more comes until the next open).
export type ToFeed = ToMerger | { open: string } | { close: true };
export type FromFeed = FromMerger | { opened: true } | { arrived: true } | { lost: true };

export class MergeHost {
  private readonly differ = new ConnectionsDiffer();
  // The parts so far of a snapshot still arriving.
  private parts: string[] = [];
  private waiting?: { text: string } | { value: unknown };

  constructor(private readonly post: (m: FromMerger, transfer: Transferable[]) => void) {}

  handle(m: ToMerger) {
    if ('merge' in m) {
      this.merge();
    } else if ('value' in m) {
      this.parts = [];
      this.waiting = m;
    } else if (m.part === 'first') {
      this.parts = [m.text];
    } else if (m.part) {
      // Parts of a snapshot whose start was lost are dropped.
      if (this.parts.length === 0) return;
      this.parts.push(m.text);
      if (m.part === 'last') {
        this.waiting = { text: this.parts.join('') };
        this.parts = [];
      }
    } else {
      this.parts = [];
      this.waiting = { text: m.text };
    }
  }

  private merge() {
    const m = this.waiting;
    this.waiting = undefined;
    if (!m) {
      this.post({ idle: true }, []);
      return;
    }
    let snapshot: ConnectionsSnapshot;
    try {
      snapshot = ('text' in m ? JSON.parse(m.text) : m.value) as ConnectionsSnapshot;
    } catch {
      this.post({ failed: true }, []);
      return;
    }
    const patch = this.differ.next(snapshot ?? {});
    this.post({ patch }, [patch.freshAt.buffer, patch.moved.buffer, patch.counters.buffer]);
  }
}
