// What the connections page shows of a connection, in which order, and the table's stored
// layout; kept apart from the components so it can be checked without rendering.
import '../../services/dates';

import dayjs from 'dayjs';

import { type ConnectionRow, type ConnectionsState, emptyConnections } from '../../streams/connections-merge';
import type { TrafficValue } from '../../streams/traffic';
import { parseTraffic } from '../../utils/size';

export type OrderName = 'default' | 'uploadSpeed' | 'downloadSpeed';
export const ORDER_NAMES: OrderName[] = ['default', 'uploadSpeed', 'downloadSpeed'];

export type ColumnId =
  | 'host'
  | 'download'
  | 'upload'
  | 'dlSpeed'
  | 'ulSpeed'
  | 'chains'
  | 'rule'
  | 'process'
  | 'time'
  | 'source'
  | 'remoteDestination'
  | 'type';

export interface ColumnDef {
  id: ColumnId;
  labelKey: string;
  width: number;
  minWidth: number;
  align: 'left' | 'right';
}

const field = (name: string) => `connections.components.fields.${name}`;

export const COLUMNS: ColumnDef[] = [
  { id: 'host', labelKey: field('host'), width: 180, minWidth: 140, align: 'left' },
  { id: 'download', labelKey: 'shared.labels.downloaded', width: 76, minWidth: 60, align: 'right' },
  { id: 'upload', labelKey: 'shared.labels.uploaded', width: 76, minWidth: 60, align: 'right' },
  { id: 'dlSpeed', labelKey: field('dlSpeed'), width: 76, minWidth: 60, align: 'right' },
  { id: 'ulSpeed', labelKey: field('ulSpeed'), width: 76, minWidth: 60, align: 'right' },
  { id: 'chains', labelKey: field('chains'), width: 280, minWidth: 160, align: 'left' },
  { id: 'rule', labelKey: field('rule'), width: 220, minWidth: 160, align: 'left' },
  { id: 'process', labelKey: field('process'), width: 180, minWidth: 140, align: 'left' },
  { id: 'time', labelKey: field('time'), width: 100, minWidth: 80, align: 'right' },
  { id: 'source', labelKey: field('source'), width: 160, minWidth: 120, align: 'left' },
  { id: 'remoteDestination', labelKey: field('destination'), width: 160, minWidth: 120, align: 'left' },
  { id: 'type', labelKey: field('type'), width: 120, minWidth: 80, align: 'left' },
];
const COLUMN_BY_ID = new Map(COLUMNS.map((c) => [c.id, c]));
export const DEFAULT_ORDER: ColumnId[] = COLUMNS.map((c) => c.id);

// Size text of the page: number, a blank and unit; speeds add "/s".
export const sizeText = (n: number) => parseTraffic(n).join(' ');
export const speedText = (n: number) => `${sizeText(n)}/s`;
// Time since start, in the words of the interface language.
export const sinceText = (startMs: number) => dayjs(startMs).fromNow();
// The header's totals write number and unit together; a total not known yet is a dash.
export const totalText = (n: number | undefined) => (n === undefined ? '-' : parseTraffic(n).join(''));

// The traffic stream's totals where the core sends them (newer cores), else those of the
// connection list, once it has come: it always carries them.
export function headerTotals(
  traffic: TrafficValue,
  connections: ConnectionsState,
): { upload: number | undefined; download: number | undefined } {
  const listed = connections !== emptyConnections;
  return {
    upload: traffic.upTotal ?? (listed ? connections.uploadTotal : undefined),
    download: traffic.downTotal ?? (listed ? connections.downloadTotal : undefined),
  };
}

export interface DerivedTexts {
  host: string;
  process: string;
  chains: string;
  rule: string;
  source: string;
  destination: string;
  type: string;
  startMs: number;
  download: string;
  upload: string;
  dlSpeed: string;
  ulSpeed: string;
}

export function deriveTexts(c: ConnectionRow): DerivedTexts {
  const m = c.metadata;
  const startMs = Date.parse(c.start);
  return {
    host: `${m.host || m.destinationIP || m.remoteDestination}:${m.destinationPort}`,
    process: m.process || m.processPath || '',
    chains: [...c.chains].reverse().join(' / '),
    rule: c.rulePayload ? `${c.rule}(${c.rulePayload})` : c.rule,
    source: `${m.sourceIP}:${m.sourcePort}`,
    destination: `${m.destinationIP || m.remoteDestination}:${m.destinationPort}`,
    type: `${m.type}(${m.network})`,
    startMs: Number.isNaN(startMs) ? 0 : startMs,
    download: sizeText(c.download),
    upload: sizeText(c.upload),
    dlSpeed: speedText(c.curDownload),
    ulSpeed: speedText(c.curUpload),
  };
}

interface CacheEntry {
  row: ConnectionRow;
  texts: DerivedTexts;
}

const MAX_CACHED = 2000;
const PRUNE_SLACK = 24;

const sameSource = (a: ConnectionRow, b: ConnectionRow) =>
  a === b ||
  (a.metadata === b.metadata &&
    a.chains === b.chains &&
    a.rule === b.rule &&
    a.rulePayload === b.rulePayload &&
    a.start === b.start &&
    a.upload === b.upload &&
    a.download === b.download &&
    a.curUpload === b.curUpload &&
    a.curDownload === b.curDownload);

// Derived texts per connection id, reused while nothing they come from changed. The store
// keeps an unchanged connection's metadata and chains objects, so identity compares suffice.
export class DerivedTextCache {
  private readonly entries = new Map<string, CacheEntry>();
  private limit = MAX_CACHED;

  // Room for every row of a list of `rows`: a sort or search reads the texts of each row on
  // every update, and a cache smaller than the list would derive them all again each time.
  reserve(rows: number) {
    this.limit = Math.max(MAX_CACHED, rows + PRUNE_SLACK);
  }

  get(row: ConnectionRow): DerivedTexts {
    const hit = this.entries.get(row.id);
    if (hit && sameSource(hit.row, row)) {
      hit.row = row;
      return hit.texts;
    }
    const texts = deriveTexts(row);
    // Re-inserting moves the id to the young end, so the oldest is dropped first.
    this.entries.delete(row.id);
    this.entries.set(row.id, { row, texts });
    if (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value;
      if (oldest !== undefined) this.entries.delete(oldest);
    }
    return texts;
  }

  prune(rows: readonly ConnectionRow[]) {
    if (this.entries.size <= rows.length + PRUNE_SLACK) return;
    const live = new Set(rows.map((r) => r.id));
    for (const id of [...this.entries.keys()]) if (!live.has(id)) this.entries.delete(id);
  }

  get size() {
    return this.entries.size;
  }
}

const orderValue: Record<OrderName, (c: ConnectionRow, texts: (c: ConnectionRow) => DerivedTexts) => number> = {
  default: (c, texts) => texts(c).startMs,
  uploadSpeed: (c) => c.curUpload,
  downloadSpeed: (c) => c.curDownload,
};

// Every order puts the largest first: the newest start, the fastest speed.
export function sortByOrder(
  rows: readonly ConnectionRow[],
  order: OrderName,
  texts: (c: ConnectionRow) => DerivedTexts = deriveTexts,
): ConnectionRow[] {
  const value = orderValue[order];
  return rows
    .map((c) => ({ c, v: value(c, texts) }))
    .sort((a, b) => b.v - a.v)
    .map((x) => x.c);
}

export function rowsShown({
  rows,
  layout,
  order,
  searching,
  matcher,
  texts = deriveTexts,
}: {
  rows: readonly ConnectionRow[];
  layout: Layout;
  order: OrderName;
  searching: boolean;
  matcher: (content: string) => boolean;
  texts?: (c: ConnectionRow) => DerivedTexts;
}): readonly ConnectionRow[] {
  if (!searching) return layout === 'table' ? rows : sortByOrder(rows, order, texts);
  const hits = rows.filter((c) => matcher(c.metadata.host) || matcher(c.metadata.destinationIP) || matcher(c.metadata.process));
  return sortByOrder(hits, order, texts);
}

// Speeds below 100 B/s are noise on a card; the badge shows once either side reaches it.
export const showsSpeedBadge = (c: ConnectionRow) => c.curUpload >= 100 || c.curDownload >= 100;

// ---- table sorting ----

export type SortDirection = 'asc' | 'desc';
export interface TableSort {
  column: ColumnId;
  direction: SortDirection;
}

// A click sorts ascending, a second click descending, a third removes the sort.
export function nextSort(current: TableSort | null, column: ColumnId): TableSort | null {
  if (!current || current.column !== column) return { column, direction: 'asc' };
  if (current.direction === 'asc') return { column, direction: 'desc' };
  return null;
}

export function sortValue(column: ColumnId, c: ConnectionRow, t: DerivedTexts): number | string {
  switch (column) {
    case 'host':
      return t.host;
    case 'download':
      return c.download;
    case 'upload':
      return c.upload;
    case 'dlSpeed':
      return c.curDownload;
    case 'ulSpeed':
      return c.curUpload;
    case 'chains':
      return t.chains;
    case 'rule':
      return t.rule;
    case 'process':
      return t.process;
    case 'time':
      return t.startMs;
    case 'source':
      return t.source;
    case 'remoteDestination':
      return t.destination;
    case 'type':
      return t.type;
  }
}

const collator = new Intl.Collator(undefined, { numeric: true });

export function sortTable(
  rows: readonly ConnectionRow[],
  sort: TableSort | null,
  texts: (c: ConnectionRow) => DerivedTexts = deriveTexts,
): readonly ConnectionRow[] {
  if (!sort) return rows;
  const sign = sort.direction === 'asc' ? 1 : -1;
  return rows
    .map((c) => ({ c, v: sortValue(sort.column, c, texts(c)) }))
    .sort((a, b) => {
      const d = typeof a.v === 'number' && typeof b.v === 'number' ? a.v - b.v : collator.compare(String(a.v), String(b.v));
      return d * sign;
    })
    .map((x) => x.c);
}

// ---- stored settings ----

export type Layout = 'table' | 'list';

export const STORAGE = {
  setting: 'connections-setting',
  order: 'connection-table-order',
  visibility: 'connection-table-visibility',
  widths: 'connection-table-widths',
} as const;

function readJson(key: string): unknown {
  try {
    const raw = globalThis.localStorage?.getItem(key);
    return raw === null || raw === undefined ? undefined : JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // A view setting that cannot be stored still applies until the page reloads.
  }
}

export function removeKey(key: string) {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // As above.
  }
}

const isPlainObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readLayout(): Layout {
  const v = readJson(STORAGE.setting);
  return isPlainObject(v) && v.layout === 'list' ? 'list' : 'table';
}

export interface TableSettings {
  order: string[];
  visibility: Record<string, unknown>;
  widths: Record<string, unknown>;
}

export function readTableSettings(): TableSettings {
  const order = readJson(STORAGE.order);
  const visibility = readJson(STORAGE.visibility);
  const widths = readJson(STORAGE.widths);
  return {
    order: Array.isArray(order) ? order.filter((x): x is string => typeof x === 'string') : [],
    visibility: isPlainObject(visibility) ? visibility : {},
    widths: isPlainObject(widths) ? widths : {},
  };
}

// The stored order with unknown ids dropped, then the columns it misses in default order.
export function columnOrder(stored: readonly string[]): ColumnId[] {
  const seen = new Set<ColumnId>();
  for (const id of stored) if (COLUMN_BY_ID.has(id as ColumnId)) seen.add(id as ColumnId);
  return [...seen, ...DEFAULT_ORDER.filter((id) => !seen.has(id))];
}

export function columnWidth(def: ColumnDef, stored: unknown): number {
  return typeof stored === 'number' && Number.isFinite(stored) ? Math.max(stored, def.minWidth) : def.width;
}

export interface ShownColumn extends ColumnDef {
  shownWidth: number;
}

// The widest text each amount column's cells show: three significant digits, a point and a unit.
export const WIDEST_VALUE: Partial<Record<ColumnId, string>> = {
  download: '88.88 MB',
  upload: '88.88 MB',
  dlSpeed: '88.88 MB/s',
  ulSpeed: '88.88 MB/s',
};
// A cell's padding on both sides, and the header's sort mark beside its label.
const CELL_PADDING = 16;
const SORT_MARK = 18;

// The width a column needs so that neither its label (`header`: measured in the header's
// bold font) nor its widest value is cut.
export function fittingWidth(id: ColumnId, header: number, value: (text: string) => number): number {
  const widest = WIDEST_VALUE[id];
  return Math.ceil(Math.max(header + SORT_MARK, widest ? value(widest) : 0) + CELL_PADDING + 1);
}

// A column the user has not resized is as wide as `fit` asks when its default is narrower.
export function visibleColumns(s: TableSettings, fit?: (def: ColumnDef) => number): ShownColumn[] {
  return columnOrder(s.order)
    .filter((id) => s.visibility[id] !== false)
    .map((id) => {
      const def = COLUMN_BY_ID.get(id)!;
      const stored = s.widths[id];
      const own = typeof stored === 'number' && Number.isFinite(stored);
      const width = own || !fit ? columnWidth(def, stored) : Math.max(def.width, fit(def));
      return { ...def, shownWidth: width };
    });
}

// The last visible column stays: hiding it is refused and the settings come back unchanged.
export function setColumnVisible(s: TableSettings, id: ColumnId, visible: boolean): TableSettings {
  if (!visible && isLastVisible(s, id)) return s;
  const visibility = { ...s.visibility };
  if (visible) delete visibility[id];
  else visibility[id] = false;
  return { ...s, visibility };
}

export function isLastVisible(s: TableSettings, id: ColumnId): boolean {
  const shown = columnOrder(s.order).filter((c) => s.visibility[c] !== false);
  return shown.length === 1 && shown[0] === id;
}

export function moveColumn(order: readonly ColumnId[], from: ColumnId, to: ColumnId): ColumnId[] {
  const next = [...order];
  const i = next.indexOf(from);
  const j = next.indexOf(to);
  if (i < 0 || j < 0 || i === j) return next;
  next.splice(i, 1);
  next.splice(j, 0, from);
  return next;
}

// ---- the shared ticker of relative times ----

export const TICK_MS = 5000;
let tick = 0;
let tickTimer: ReturnType<typeof setInterval> | undefined;
const tickListeners = new Set<() => void>();

// Every relative time on the page moves on together; the timer runs only while one is shown.
export function subscribeTick(listener: () => void) {
  tickListeners.add(listener);
  tickTimer ??= setInterval(() => {
    tick++;
    for (const l of [...tickListeners]) l();
  }, TICK_MS);
  return () => {
    tickListeners.delete(listener);
    if (tickListeners.size === 0 && tickTimer !== undefined) {
      clearInterval(tickTimer);
      tickTimer = undefined;
    }
  };
}

export const currentTick = () => tick;
export const tickerRunning = () => tickTimer !== undefined;

// The first and last of the columns that meet the horizontal stretch [left, left + width],
// widened by `margin` px on both sides. A table not laid out yet (no width) shows them all.
export function columnsInView(columns: readonly ShownColumn[], left: number, width: number, margin: number): [number, number] {
  if (width <= 0 || columns.length === 0) return [0, columns.length - 1];
  const from = left - margin;
  const to = left + width + margin;
  let first = -1;
  let last = -1;
  let x = 0;
  columns.forEach((c, i) => {
    if (x < to && x + c.shownWidth > from) {
      if (first < 0) first = i;
      last = i;
    }
    x += c.shownWidth;
  });
  // Scrolled past every column (the list just narrowed): the last one stays.
  return first < 0 ? [columns.length - 1, columns.length - 1] : [first, last];
}
