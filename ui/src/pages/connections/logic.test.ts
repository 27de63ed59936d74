// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { buildRow, type ConnectionRow, type CoreConnection, emptyConnections, mergeConnections } from '../../streams/connections';
import { buildTextMatcher } from '../../components/base/text-matcher';
import {
  COLUMNS,
  columnOrder,
  columnsInView,
  DEFAULT_ORDER,
  DerivedTextCache,
  deriveTexts,
  headerTotals,
  isLastVisible,
  moveColumn,
  nextSort,
  readLayout,
  readTableSettings,
  rowsShown,
  setColumnVisible,
  showsSpeedBadge,
  sizeText,
  sortTable,
  subscribeTick,
  tickerRunning,
  TICK_MS,
  totalText,
  currentTick,
  visibleColumns,
  fittingWidth,
} from './logic';

function row(id: string, over: Partial<CoreConnection> & { meta?: Record<string, string>; cur?: [number, number] } = {}) {
  const { meta, cur, ...rest } = over;
  const r = buildRow({
    id,
    metadata: { network: 'tcp', type: 'HTTP', host: `${id}.example`, destinationPort: '443', ...meta },
    start: '2026-12-17T10:00:00Z',
    ...rest,
  });
  return cur ? { ...r, curUpload: cur[0], curDownload: cur[1] } : r;
}

describe('derived texts', () => {
  it('fall back from host to destination IP to remote destination, and name the parts as the page shows them', () => {
    const full = deriveTexts(
      row('a', {
        meta: {
          host: '',
          destinationIP: '1.2.3.4',
          remoteDestination: '5.6.7.8',
          sourceIP: '10.0.0.2',
          sourcePort: '5000',
          processPath: '/usr/bin/curl',
        },
        chains: ['Node', 'Group'],
        rule: 'DomainSuffix',
        rulePayload: 'example.org',
        upload: 1536,
        download: 0,
      }),
    );
    expect(full).toMatchObject({
      host: '1.2.3.4:443',
      destination: '1.2.3.4:443',
      source: '10.0.0.2:5000',
      process: '/usr/bin/curl',
      chains: 'Group / Node',
      rule: 'DomainSuffix(example.org)',
      type: 'HTTP(tcp)',
      upload: '1.50 KB',
      download: '0.00 B',
      startMs: Date.parse('2026-12-17T10:00:00Z'),
    });
    const remote = deriveTexts(row('b', { meta: { host: '', remoteDestination: '5.6.7.8' }, rule: 'Match', start: 'soon' }));
    expect(remote).toMatchObject({ host: '5.6.7.8:443', destination: '5.6.7.8:443', rule: 'Match', startMs: 0, process: '' });
  });

  it.each([
    [0, '0.00 B'],
    [5, '5.00 B'],
    [999, '999 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [1048575, '1024 KB'],
  ])('size %d is written %s', (n, text) => expect(sizeText(n)).toBe(text));

  it('show the speed badge from 100 B/s on either side', () => {
    expect(showsSpeedBadge(row('a', { cur: [99, 0] }))).toBe(false);
    expect(showsSpeedBadge(row('a', { cur: [100, 0] }))).toBe(true);
    expect(showsSpeedBadge(row('a', { cur: [0, 100] }))).toBe(true);
  });
});

describe('rows shown', () => {
  const older = row('old', { start: '2026-12-17T09:00:00Z', meta: { process: 'curl' }, cur: [5, 900] });
  const newer = row('new', { start: '2026-12-17T11:00:00Z', meta: { process: 'firefox' }, cur: [700, 10] });
  const middle = row('mid', { start: '2026-12-17T10:00:00Z', meta: { destinationIP: '9.9.9.9' }, cur: [50, 50] });
  const all = [older, newer, middle];
  const everything = buildTextMatcher('').matcher;
  const ids = (rows: readonly ConnectionRow[]) => rows.map((r) => r.id);

  it('keep the stream order in the table and sort the list by the chosen order', () => {
    expect(ids(rowsShown({ rows: all, layout: 'table', order: 'uploadSpeed', searching: false, matcher: everything }))).toEqual([
      'old',
      'new',
      'mid',
    ]);
    const list = (order: 'default' | 'uploadSpeed' | 'downloadSpeed') =>
      ids(rowsShown({ rows: all, layout: 'list', order, searching: false, matcher: everything }));
    expect(list('default')).toEqual(['new', 'mid', 'old']);
    expect(list('uploadSpeed')).toEqual(['new', 'mid', 'old']);
    expect(list('downloadSpeed')).toEqual(['old', 'mid', 'new']);
  });

  it('search host, destination IP and process only, then sort in both layouts', () => {
    const find = (text: string, layout: 'table' | 'list') =>
      ids(rowsShown({ rows: all, layout, order: 'downloadSpeed', searching: true, matcher: buildTextMatcher(text).matcher }));
    expect(find('firefox', 'table')).toEqual(['new']);
    expect(find('9.9.9', 'list')).toEqual(['mid']);
    expect(find('.example', 'table')).toEqual(['old', 'mid', 'new']);
    // The type text is not searched.
    expect(find('HTTP', 'list')).toEqual([]);
  });

  it('sort table columns numerically or by text, ascending, descending, then not at all', () => {
    let sort = nextSort(null, 'ulSpeed');
    expect(ids(sortTable(all, sort))).toEqual(['old', 'mid', 'new']);
    sort = nextSort(sort, 'ulSpeed');
    expect(sort).toEqual({ column: 'ulSpeed', direction: 'desc' });
    expect(ids(sortTable(all, sort))).toEqual(['new', 'mid', 'old']);
    sort = nextSort(sort, 'ulSpeed');
    expect(sort).toBeNull();
    expect(sortTable(all, sort)).toBe(all);
    expect(ids(sortTable(all, { column: 'host', direction: 'asc' }))).toEqual(['mid', 'new', 'old']);
    expect(ids(sortTable(all, { column: 'time', direction: 'desc' }))).toEqual(['new', 'mid', 'old']);
    // Another column starts over ascending.
    expect(nextSort({ column: 'host', direction: 'desc' }, 'rule')).toEqual({ column: 'rule', direction: 'asc' });
  });
});

describe('derived text cache', () => {
  it('reuses texts while the sources are unchanged and derives again when a counter moves', () => {
    const cache = new DerivedTextCache();
    const first = row('a', { upload: 10 });
    const texts = cache.get(first);
    const same = buildRow({ id: 'a', metadata: first.metadata, start: first.start, upload: 10 }, first);
    expect(same).toBe(first);
    expect(cache.get(same)).toBe(texts);
    const moved = buildRow({ id: 'a', metadata: first.metadata, start: first.start, upload: 2048 }, first);
    const next = cache.get(moved);
    expect(next).not.toBe(texts);
    expect(next.upload).toBe('2.00 KB');
    expect(next.ulSpeed).toBe('1.99 KB/s');
  });

  it('holds at most 2000 entries and drops vanished ids once it outgrows the rows by more than 24', () => {
    const cache = new DerivedTextCache();
    const rows = Array.from({ length: 2100 }, (_, i) => row(`c${i}`));
    const texts = rows.map((r) => cache.get(r));
    expect(cache.size).toBe(2000);
    // The oldest went first: the last row is still there, the first is derived anew.
    expect(cache.get(rows[2099])).toBe(texts[2099]);
    expect(cache.get(rows[0])).not.toBe(texts[0]);
    expect(cache.size).toBe(2000);

    const small = new DerivedTextCache();
    const kept = rows.slice(0, 10);
    rows.slice(0, 34).forEach((r) => small.get(r));
    small.prune(kept);
    expect(small.size).toBe(34);
    small.get(rows[34]);
    small.prune(kept);
    expect(small.size).toBe(10);
  });

  it('makes room for a longer list, so that a sort over it derives each row once', () => {
    const cache = new DerivedTextCache();
    const rows = Array.from({ length: 5000 }, (_, i) => row(`c${i}`, { upload: i }));
    cache.reserve(rows.length);
    const texts = rows.map((r) => cache.get(r));
    // A second update with nothing changed: every row's texts come from the cache.
    expect(rows.every((r, i) => cache.get(r) === texts[i])).toBe(true);
    expect(cache.size).toBe(5000);
  });
});

describe('table settings', () => {
  beforeEach(() => localStorage.clear());

  it('order stored columns first, unknown ids dropped, the rest in default order', () => {
    localStorage.setItem('connection-table-order', JSON.stringify(['type', 'host', 'nonsense']));
    const order = visibleColumns(readTableSettings()).map((c) => c.id);
    expect(order.slice(0, 2)).toEqual(['type', 'host']);
    expect(order.slice(2)).toEqual(DEFAULT_ORDER.filter((id) => id !== 'type' && id !== 'host'));
    expect(order).toHaveLength(12);
  });

  it('take a stored width of at least the minimum, else the default', () => {
    localStorage.setItem('connection-table-widths', JSON.stringify({ host: 20, chains: 400, rule: 'wide' }));
    const widths = Object.fromEntries(visibleColumns(readTableSettings()).map((c) => [c.id, c.shownWidth]));
    expect(widths).toMatchObject({ host: 140, chains: 400, rule: 220, type: 120 });
  });

  it('widen a column not resized by the user to fit its label and its widest value', () => {
    // 7 px a character, as a stand-in for the measured fonts.
    const px = (text: string) => text.length * 7;
    expect(fittingWidth('download', px('Downloaded'), px)).toBe(70 + 18 + 16 + 1);
    expect(fittingWidth('dlSpeed', px('DL'), px)).toBe(70 + 16 + 1);
    expect(fittingWidth('host', px('Host'), px)).toBe(28 + 18 + 16 + 1);
    localStorage.setItem('connection-table-widths', JSON.stringify({ upload: 64 }));
    const fit = (def: { id: Parameters<typeof fittingWidth>[0]; labelKey: string }) =>
      fittingWidth(def.id, px(def.id === 'download' ? 'Downloaded' : 'Host'), px);
    const widths = Object.fromEntries(visibleColumns(readTableSettings(), fit).map((c) => [c.id, c.shownWidth]));
    // Wider than its default of 76; a default already wide enough stays; a width the user gave stays.
    expect(widths).toMatchObject({ download: 105, host: 180, upload: 64 });
  });

  it.each([
    ['not JSON', '{'],
    ['the wrong shape', '"table"'],
  ])('fall back to the defaults on %s', (_, bad) => {
    for (const key of ['connection-table-order', 'connection-table-visibility', 'connection-table-widths', 'connections-setting'])
      localStorage.setItem(key, bad);
    expect(readTableSettings()).toEqual({ order: [], visibility: {}, widths: {} });
    expect(readLayout()).toBe('table');
    localStorage.setItem('connection-table-visibility', JSON.stringify(['host']));
    expect(readTableSettings().visibility).toEqual({});
  });

  it('refuse to hide the last visible column', () => {
    let s = readTableSettings();
    for (const c of COLUMNS.slice(0, 11)) s = setColumnVisible(s, c.id, false);
    expect(visibleColumns(s).map((c) => c.id)).toEqual(['type']);
    expect(isLastVisible(s, 'type')).toBe(true);
    expect(setColumnVisible(s, 'type', false)).toBe(s);
    s = setColumnVisible(s, 'host', true);
    expect(isLastVisible(s, 'type')).toBe(false);
    expect(visibleColumns(s).map((c) => c.id)).toEqual(['host', 'type']);
  });

  it('move a column before or after another', () => {
    const order = columnOrder([]);
    expect(moveColumn(order, 'type', 'host').slice(0, 2)).toEqual(['type', 'host']);
    expect(moveColumn(order, 'host', 'upload').slice(0, 3)).toEqual(['download', 'upload', 'host']);
  });
});

describe('columns in view', () => {
  // Default widths: host 0-180, download 180-256, upload 256-332, dlSpeed 332-408, ulSpeed
  // 408-484, chains 484-764, rule 764-984, process 984-1164, … type 1584-1704.
  const columns = visibleColumns({ order: [], visibility: {}, widths: {} });
  const ids = ([first, last]: [number, number]) => columns.slice(first, last + 1).map((c) => c.id);

  it.each([
    ['a table not laid out yet shows every column', 0, 0, 0, DEFAULT_ORDER],
    ['the left edge, no margin', 0, 300, 0, ['host', 'download', 'upload']],
    ['a column that only touches an edge is left out', 180, 76, 0, ['download']],
    ['the margin takes in a neighbour on each side', 256, 76, 1, ['download', 'upload', 'dlSpeed']],
    ['scrolled to the middle', 500, 300, 0, ['chains', 'rule']],
    ['scrolled to the end', 1500, 900, 200, ['source', 'remoteDestination', 'type']],
  ] as const)('%s', (_, left, width, margin, expected) => {
    expect(ids(columnsInView(columns, left, width, margin))).toEqual(expected);
  });

  it('keeps the last column when the offset lies past them all, and copes with no columns', () => {
    expect(ids(columnsInView(columns, 5000, 300, 0))).toEqual(['type']);
    expect(columnsInView([], 0, 300, 0)).toEqual([0, -1]);
  });
});

describe('relative time ticker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs every five seconds only while something shows a relative time', () => {
    const seen: number[] = [];
    const stopA = subscribeTick(() => seen.push(currentTick()));
    const stopB = subscribeTick(() => {});
    expect(tickerRunning()).toBe(true);
    vi.advanceTimersByTime(TICK_MS * 2);
    expect(seen).toHaveLength(2);
    stopA();
    expect(tickerRunning()).toBe(true);
    stopB();
    expect(tickerRunning()).toBe(false);
    vi.advanceTimersByTime(TICK_MS * 2);
    expect(seen).toHaveLength(2);
  });
});

describe('header totals', () => {
  const listed = mergeConnections(emptyConnections, { uploadTotal: 10, downloadTotal: 20, connections: null });
  it.each([
    ['rates only, no list yet: unknown', { up: 1, down: 2 }, emptyConnections, { upload: undefined, download: undefined }],
    ['rates only: the list totals', { up: 1, down: 2 }, listed, { upload: 10, download: 20 }],
    [
      'a list of zeros is a figure',
      { up: 1, down: 2 },
      mergeConnections(emptyConnections, { uploadTotal: 0, downloadTotal: 0 }),
      { upload: 0, download: 0 },
    ],
    ['the stream totals first', { up: 1, down: 2, upTotal: 3, downTotal: 4 }, listed, { upload: 3, download: 4 }],
    ['each total on its own', { up: 1, down: 2, downTotal: 4 }, emptyConnections, { upload: undefined, download: 4 }],
  ])('%s', (_, traffic, connections, expected) => expect(headerTotals(traffic, connections)).toEqual(expected));

  it('writes an unknown total as a dash, a known 0 as a figure', () => {
    expect(totalText(undefined)).toBe('-');
    expect(totalText(0)).toBe('0.00B');
    expect(totalText(NaN)).toBe('NaN');
  });
});
