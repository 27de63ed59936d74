// Long lists render only the rows in view; each rendered row is measured, so rows may vary.
import { observeElementOffset, useVirtualizer, type ScrollToOptions } from '@tanstack/react-virtual';
import { type CSSProperties, forwardRef, type ReactNode, type UIEvent, useImperativeHandle, useRef } from 'react';

export interface VirtualListHandle {
  scrollToIndex(index: number, options?: { align?: 'start' | 'center' | 'end' | 'auto'; behavior?: 'auto' | 'smooth' }): void;
  scrollTo(options: { top?: number; behavior?: 'auto' | 'smooth' }): void;
}

interface Props {
  count: number;
  estimateSize: number | ((index: number) => number);
  overscan?: number;
  getItemKey?: (index: number) => string | number;
  renderItem: (index: number) => ReactNode;
  style?: CSSProperties;
  footer?: number;
  onScroll?: (e: UIEvent<HTMLDivElement>) => void;
  // Each scroll offset as the virtualizer reads it, before its new rows render: a scroll
  // handler of one's own reading the element would force the browser to lay it out again.
  onScrollOffset?: (offset: number) => void;
}

export const VirtualList = forwardRef<VirtualListHandle, Props>(function VirtualList(
  { count, estimateSize, overscan = 5, getItemKey, renderItem, style, footer = 0, onScroll, onScrollOffset },
  ref,
) {
  const parentRef = useRef<HTMLDivElement>(null);
  const reported = useRef(0);
  const offsetRef = useRef(onScrollOffset);
  offsetRef.current = onScrollOffset;
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => parentRef.current,
    estimateSize: typeof estimateSize === 'function' ? estimateSize : () => estimateSize,
    overscan,
    getItemKey,
    paddingEnd: footer,
    observeElementOffset: (instance, cb) =>
      observeElementOffset(instance, (offset, isScrolling) => {
        if (offset !== reported.current) {
          reported.current = offset;
          offsetRef.current?.(offset);
        }
        cb(offset, isScrolling);
      }),
  });

  useImperativeHandle(
    ref,
    () => ({
      scrollToIndex: (index, options) => virtualizer.scrollToIndex(index, options),
      scrollTo: ({ top = 0, behavior }) => virtualizer.scrollToOffset(top, { behavior } as ScrollToOptions),
    }),
    [virtualizer],
  );

  const rows = virtualizer.getVirtualItems();
  return (
    <div ref={parentRef} onScroll={onScroll} style={{ height: '100%', overflowY: 'auto', contain: 'strict', ...style }}>
      <div style={{ height: virtualizer.getTotalSize(), width: '100%', position: 'relative' }}>
        {rows.map((row) => (
          <div
            key={row.key}
            data-index={row.index}
            ref={virtualizer.measureElement}
            style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${row.start}px)` }}
          >
            {renderItem(row.index)}
          </div>
        ))}
      </div>
    </div>
  );
});
