// The table layout: a sticky header with sorting and resize handles, and 40 px rows of which
// only those in view (plus a few either side) are rendered.
import { Box, ButtonBase, type Theme } from '@mui/material';
import { observeElementOffset, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { memo, type PointerEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { ThemeStyleSheet } from '../../components/base/ThemeStyleSheet';
import type { ConnectionRow } from '../../streams/connections';
import { useT } from '../../services/use-t';
import { type ColumnId, columnsInView, type DerivedTexts, type ShownColumn, sinceText, type TableSort } from './logic';

export const ROW_HEIGHT = 40;
const HEADER_HEIGHT = 36;
const OVERSCAN = 6;
const COLUMN_MARGIN = 200;

function cellText(id: ColumnId, texts: DerivedTexts): string {
  switch (id) {
    case 'time':
      return sinceText(texts.startMs);
    case 'remoteDestination':
      return texts.destination;
    default:
      return texts[id];
  }
}

const cellSx = {
  px: 1,
  fontSize: 13,
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  flex: 'none',
  boxSizing: 'border-box',
} as const;

const SCOPE = 'tw-conn-rows';

// The rows' stylesheet, one rule per shown column for its place and width. Thousands of rows
// turn over every second while the list scrolls: cells placed by class rules, not by flex
// layout or a style attribute each, leave the browser the least to match and lay out.
export function rowCss(columns: readonly ShownColumn[], colours: { divider: string; hover: string }): string {
  const s = `.${SCOPE}`;
  const rules = [
    `${s} .tw-conn-row{position:absolute;left:0;width:100%;height:${ROW_HEIGHT}px;cursor:pointer;` +
      `border-bottom:1px solid ${colours.divider};box-sizing:border-box}`,
    `${s} .tw-conn-row:hover{background-color:${colours.hover}}`,
    `${s} .tw-conn-cell{position:absolute;top:0;height:${ROW_HEIGHT - 1}px;line-height:${ROW_HEIGHT - 1}px;` +
      'padding:0 8px;font-size:13px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;box-sizing:border-box}',
  ];
  let left = 0;
  for (const c of columns) {
    rules.push(`${s} .tw-cc-${c.id}{left:${left}px;width:${c.shownWidth}px;text-align:${c.align}}`);
    left += c.shownWidth;
  }
  return rules.join('\n');
}

interface RowProps {
  row: ConnectionRow;
  texts: DerivedTexts;
  columns: ShownColumn[];
  top: number;
  tick: number;
  onOpen: (row: ConnectionRow) => void;
}

// Unchanged connections keep their row object and texts, so their rows skip rendering.
const TableRow = memo(function TableRow({ row, texts, columns, top, onOpen }: RowProps) {
  return (
    <div className="tw-conn-row" data-testid="connection-row" data-id={row.id} onClick={() => onOpen(row)} style={{ top }}>
      {columns.map((c) => {
        const text = cellText(c.id, texts);
        return (
          <div key={c.id} className={`tw-conn-cell tw-cc-${c.id}`} data-col={c.id} title={text}>
            {text}
          </div>
        );
      })}
    </div>
  );
});

function ResizeHandle({ column, onResize }: { column: ShownColumn; onResize: (id: ColumnId, width: number) => void }) {
  const start = useRef<{ x: number; width: number } | null>(null);
  const down = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    start.current = { x: e.clientX, width: column.shownWidth };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    onResize(column.id, Math.max(column.minWidth, start.current.width + e.clientX - start.current.x));
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    start.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
  };
  return (
    <Box
      data-testid="column-resize"
      data-col={column.id}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onClick={(e) => e.stopPropagation()}
      sx={{
        position: 'absolute',
        top: 0,
        right: -3,
        width: 6,
        height: '100%',
        cursor: 'col-resize',
        zIndex: 2,
        touchAction: 'none',
        '&:hover': { bgcolor: 'primary.main', opacity: 0.4 },
      }}
    />
  );
}

// The header stays as it is while the rows scroll and update.
const TableHeader = memo(function TableHeader({
  columns,
  sort,
  onSort,
  onResize,
}: {
  columns: ShownColumn[];
  sort: TableSort | null;
  onSort: (id: ColumnId) => void;
  onResize: (id: ColumnId, width: number) => void;
}) {
  const t = useT();
  return (
    <Box
      sx={(theme) => ({
        position: 'sticky',
        top: 0,
        zIndex: 3,
        height: HEADER_HEIGHT,
        display: 'flex',
        bgcolor: theme.palette.mode === 'dark' ? '#282a36' : '#f0f0f0',
        borderBottom: 1,
        borderColor: 'divider',
      })}
    >
      {columns.map((c) => (
        <Box key={c.id} sx={{ position: 'relative', width: c.shownWidth, flex: 'none', borderRight: 1, borderColor: 'divider' }}>
          <ButtonBase
            data-testid="column-header"
            data-col={c.id}
            onClick={() => onSort(c.id)}
            sx={{
              ...cellSx,
              width: '100%',
              height: '100%',
              fontWeight: 600,
              justifyContent: c.align === 'right' ? 'flex-end' : 'flex-start',
            }}
          >
            <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>
              {t(c.labelKey)}
            </Box>
            {sort?.column === c.id && (
              <Box component="span" data-testid="sort-mark" sx={{ ml: 0.5 }}>
                {sort.direction === 'asc' ? '▲' : '▼'}
              </Box>
            )}
          </ButtonBase>
          <ResizeHandle column={c} onResize={onResize} />
        </Box>
      ))}
    </Box>
  );
});

export function ConnectionTable({
  rows,
  columns,
  texts,
  sort,
  tick,
  onSort,
  onResize,
  onOpen,
}: {
  rows: readonly ConnectionRow[];
  columns: ShownColumn[];
  texts: (row: ConnectionRow) => DerivedTexts;
  sort: TableSort | null;
  tick: number;
  onSort: (id: ColumnId) => void;
  onResize: (id: ColumnId, width: number) => void;
  onOpen: (row: ConnectionRow) => void;
}) {
  const scrollRef = useRef<HTMLDivElement>(null);

  // Only the columns in view (and a margin) get cells: the table is wider than most windows,
  // and each cell is layout, paint and a node to make and drop for every row that scrolls in.
  const [range, setRange] = useState<[number, number]>([0, columns.length - 1]);
  const columnsRef = useRef(columns);
  columnsRef.current = columns;
  const rangeRef = useRef(range);
  // The view's width comes from the resize observer and its left edge from the scroll
  // handler, so a scroll works out the range without a layout of its own.
  const view = useRef({ left: 0, width: 0 });
  const applyRange = useCallback(() => {
    const next = columnsInView(columnsRef.current, view.current.left, view.current.width, COLUMN_MARGIN);
    const old = rangeRef.current;
    if (old[0] === next[0] && old[1] === next[1]) return;
    rangeRef.current = next;
    setRange(next);
  }, []);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el) view.current = { left: el.scrollLeft, width: el.clientWidth };
    applyRange();
  }, [columns, applyRange]);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    // Called after layout: reading the width here costs nothing.
    const observer = new ResizeObserver(() => {
      view.current.width = el.clientWidth;
      applyRange();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [applyRange]);
  // One scroll listener for both directions. The virtualizer's read of the vertical offset has
  // brought layout up to date, so the horizontal one is free if taken before its rows render;
  // a vertical-only scroll stops at the comparison.
  const observeOffset = useCallback(
    (instance: Virtualizer<HTMLDivElement, Element>, cb: (offset: number, isScrolling: boolean) => void) =>
      observeElementOffset(instance, (offset, isScrolling) => {
        const left = instance.scrollElement?.scrollLeft ?? 0;
        if (left !== view.current.left) {
          view.current.left = left;
          applyRange();
        }
        cb(offset, isScrolling);
      }),
    [applyRange],
  );
  // Rows all have one height and are never measured, so the positions go by index alone and
  // stay valid while the same number of connections update.
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    scrollMargin: HEADER_HEIGHT,
    observeElementOffset: observeOffset,
  });
  const rowSheet = useCallback(
    (theme: Theme) => rowCss(columns, { divider: theme.palette.divider, hover: theme.palette.action.hover }),
    [columns],
  );
  const totalWidth = columns.reduce((sum, c) => sum + c.shownWidth, 0);
  const cells = useMemo(() => columns.slice(range[0], range[1] + 1), [columns, range]);

  // A list that shrank below the scroll offset pulls the offset back to its end.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const end = Math.max(0, HEADER_HEIGHT + rows.length * ROW_HEIGHT - el.clientHeight);
    if (el.scrollTop > end) el.scrollTop = end;
  }, [rows.length]);

  return (
    <Box
      ref={scrollRef}
      data-testid="connection-table"
      sx={{ height: '100%', overflow: 'auto', overflowAnchor: 'none', contain: 'strict' }}
    >
      <Box sx={{ minWidth: '100%', width: totalWidth }}>
        <TableHeader columns={columns} sort={sort} onSort={onSort} onResize={onResize} />
        <ThemeStyleSheet css={rowSheet} />
        <div className={SCOPE} style={{ position: 'relative', height: rows.length * ROW_HEIGHT }}>
          {virtualizer.getVirtualItems().map((v) => {
            const row = rows[v.index];
            return (
              <TableRow
                key={row.id}
                row={row}
                texts={texts(row)}
                columns={cells}
                top={v.start - HEADER_HEIGHT}
                tick={tick}
                onOpen={onOpen}
              />
            );
          })}
        </div>
      </Box>
    </Box>
  );
}
