// A virtualised list whose group items stay stuck at the top while their section scrolls
// under them, until the next group item pushes them away. The group item in the row flow
// keeps its space invisibly; a layer above draws each visible section's header sticky.
import { useVirtualizer } from '@tanstack/react-virtual';
import { forwardRef, memo, type ReactNode, useImperativeHandle, useMemo, useRef } from 'react';

import { useRowKey } from '../../components/base/row-key';

export interface GroupedVirtualListHandle {
  scrollElement(): HTMLDivElement | null;
  isScrolledPast(index: number, extra?: number): boolean;
  scrollToIndex(index: number, options?: { align?: 'start' | 'center'; smooth?: boolean }): void;
  scrollToOffset(offset: number): void;
  isScrolling(): boolean;
  waitScrollEnd(): Promise<void>;
}

interface Props<R> {
  rows: R[];
  isGroup: (row: R) => boolean;
  rowKey: (row: R) => string;
  renderGroup: (row: R, stuck: boolean) => ReactNode;
  renderRow: (row: R) => ReactNode;
  // The height a row has, margins included, where the caller knows it for sure: such a row is
  // not measured, and such a group item is drawn only in the sticky layer.
  sizeOf?: (row: R) => number | undefined;
  onScroll?: (offset: number) => void;
}

// A row or a sticky header renders again only when its row, its stuck state or the render
// functions change: scrolling re-renders the list, not what it shows.
interface SlotProps {
  row: unknown;
  group: boolean;
  stuck: boolean;
  renderGroup: (row: never, stuck: boolean) => ReactNode;
  renderRow: (row: never) => ReactNode;
}
const Slot = memo(function Slot({ row, group, stuck, renderGroup, renderRow }: SlotProps) {
  return <>{group ? renderGroup(row as never, stuck) : renderRow(row as never)}</>;
});

const GROUP_HEIGHT = 76;
const ROW_HEIGHT = 64;

function GroupedVirtualListInner<R>(
  { rows, isGroup, rowKey, renderGroup, renderRow, sizeOf, onScroll }: Props<R>,
  ref: React.ForwardedRef<GroupedVirtualListHandle>,
) {
  const parentRef = useRef<HTMLDivElement>(null);
  const reported = useRef(0);
  const getItemKey = useRowKey(rows, rowKey);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => parentRef.current,
    estimateSize: (i) => sizeOf?.(rows[i]) ?? (isGroup(rows[i]) ? GROUP_HEIGHT : ROW_HEIGHT),
    overscan: 8,
    getItemKey,
    paddingEnd: 10,
    // The offset the virtualizer read before drawing the new rows: reading the element's
    // after them would force a layout inside the scroll event. It tells of new ranges and of
    // the end of a scroll, and of the first range at offset 0, which is no scroll.
    onChange: (v) => {
      const offset = v.scrollOffset ?? 0;
      if (offset === reported.current) return;
      reported.current = offset;
      onScroll?.(offset);
    },
  });

  useImperativeHandle(
    ref,
    () => ({
      scrollElement: () => parentRef.current,
      isScrolledPast: (index, extra = 0) => {
        const item = virtualizer.measurementsCache[index];
        return !!item && (parentRef.current?.scrollTop ?? 0) > item.start + extra + 1;
      },
      scrollToIndex: (index, o) =>
        virtualizer.scrollToIndex(index, { align: o?.align ?? 'start', behavior: o?.smooth ? 'smooth' : 'auto' }),
      scrollToOffset: (top) => virtualizer.scrollToOffset(top),
      isScrolling: () => virtualizer.isScrolling,
      waitScrollEnd: async () => {
        for (let waited = 0; waited < 700 && virtualizer.isScrolling; waited += 100) {
          await new Promise((r) => setTimeout(r, 100));
        }
      },
    }),
    [virtualizer],
  );

  const items = virtualizer.getVirtualItems();
  const measurements = virtualizer.measurementsCache;
  const groupIndexes = useMemo(() => {
    const out: number[] = [];
    rows.forEach((r, i) => isGroup(r) && out.push(i));
    return out;
    // The test only tells kinds apart; a new function for the same rows changes nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows]);
  const offset = virtualizer.scrollOffset ?? 0;

  // Sections from the one holding the first visible row to the one after the last.
  const range = virtualizer.range;
  const sections: { index: number; start: number; end: number }[] = [];
  if (range && groupIndexes.length) {
    let first = 0;
    while (first + 1 < groupIndexes.length && groupIndexes[first + 1] <= range.startIndex) first++;
    let last = first;
    while (last + 1 < groupIndexes.length && groupIndexes[last] <= range.endIndex) last++;
    for (let s = first; s <= last; s++) {
      const index = groupIndexes[s];
      const start = measurements[index]?.start ?? 0;
      const nextIndex = groupIndexes[s + 1];
      const height = measurements[index]?.size ?? GROUP_HEIGHT;
      const end = nextIndex !== undefined ? (measurements[nextIndex]?.start ?? start + height) : virtualizer.getTotalSize();
      sections.push({ index, start, end: Math.max(end, start + height) });
    }
  }

  return (
    <div
      ref={parentRef}
      data-testid="proxy-list"
      style={{ height: '100%', overflowY: 'auto', overflowAnchor: 'none', contain: 'strict' }}
    >
      <div style={{ height: virtualizer.getTotalSize(), width: '100%', position: 'relative' }}>
        {items.map((item) => {
          const row = rows[item.index];
          const group = isGroup(row);
          // A row of known height is not measured: measuring forces a layout per mounted row.
          // A group item of known height only holds its space; the sticky layer draws it.
          const known = sizeOf?.(row);
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={known === undefined ? virtualizer.measureElement : undefined}
              aria-hidden={group || undefined}
              style={{
                position: 'absolute',
                top: 0,
                left: 0,
                width: '100%',
                height: known,
                transform: `translateY(${item.start}px)`,
                visibility: group ? 'hidden' : undefined,
              }}
            >
              {group && known !== undefined ? null : (
                <Slot row={row} group={group} stuck={false} renderGroup={renderGroup} renderRow={renderRow} />
              )}
            </div>
          );
        })}
        {sections.map((s) => (
          <div
            key={`sticky-${rowKey(rows[s.index])}`}
            style={{
              position: 'absolute',
              top: s.start,
              left: 0,
              width: '100%',
              height: s.end - s.start,
              pointerEvents: 'none',
              zIndex: 2,
            }}
          >
            <div style={{ position: 'sticky', top: 0, pointerEvents: 'auto' }} data-testid="sticky-header">
              <Slot row={rows[s.index]} group stuck={offset > s.start + 1} renderGroup={renderGroup} renderRow={renderRow} />
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

export const GroupedVirtualList = forwardRef(GroupedVirtualListInner) as <R>(
  p: Props<R> & { ref?: React.Ref<GroupedVirtualListHandle> },
) => ReturnType<typeof GroupedVirtualListInner>;
