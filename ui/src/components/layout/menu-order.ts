// The menu's order: the user's stored paths first, then every other route in default order.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { defaultMenuOrder, type NavEntry } from './nav-entries';

export function effectiveOrder(stored: unknown, known: string[] = defaultMenuOrder): string[] {
  const out: string[] = [];
  if (Array.isArray(stored)) {
    for (const p of stored) if (typeof p === 'string' && known.includes(p) && !out.includes(p)) out.push(p);
  }
  for (const p of known) if (!out.includes(p)) out.push(p);
  return out;
}

export interface DragEnd {
  cancelled?: boolean;
  sourcePath?: string;
  from?: number;
  to?: number;
}

export function moveItem(order: string[], drag: DragEnd): string[] | null {
  if (drag.cancelled || drag.to === undefined || drag.from === undefined || !drag.sourcePath) return null;
  const { from, to } = drag;
  if (from < 0 || to < 0 || from >= order.length || to >= order.length || from === to) return null;
  if (!order[from] || !order[to] || order[from] === order[to]) return null;
  const next = [...order];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

interface Options {
  enabled: boolean;
  items: NavEntry[];
  storedOrder: unknown;
  onOptimisticUpdate: (order: string[]) => void;
  onPersist: (order: string[]) => Promise<unknown>;
}

export function useMenuOrder({ enabled, items, storedOrder, onOptimisticUpdate, onPersist }: Options) {
  const known = useMemo(() => items.map((i) => i.path), [items]);
  const navItemMap = useMemo(() => new Map(items.map((i) => [i.path, i])), [items]);
  const effective = useMemo(() => effectiveOrder(storedOrder, known), [storedOrder, known]);
  const effectiveKey = effective.join('\n');
  const [menuOrder, setMenuOrder] = useState(effective);
  const shown = useRef(menuOrder);
  shown.current = menuOrder;
  useEffect(() => setMenuOrder(effectiveKey.split('\n')), [effectiveKey]);

  const apply = useCallback(
    async (next: string[], failText: string) => {
      const kept = shown.current;
      shown.current = next;
      setMenuOrder(next);
      onOptimisticUpdate(next);
      try {
        await onPersist(next);
      } catch (e) {
        console.error(failText, e);
        shown.current = kept;
        setMenuOrder(kept);
        onOptimisticUpdate(kept);
      }
    },
    [onOptimisticUpdate, onPersist],
  );

  const handleMenuDragEnd = useCallback(
    (drag: DragEnd) => {
      if (!enabled) return;
      const next = moveItem(shown.current, drag);
      if (next) void apply(next, 'Failed to update menu order:');
    },
    [enabled, apply],
  );

  const isDefaultOrder = menuOrder.join('\n') === known.join('\n');
  const resetMenuOrder = useCallback(() => {
    if (shown.current.join('\n') === known.join('\n')) return;
    void apply([...known], 'Failed to reset menu order:');
  }, [apply, known]);

  return { menuOrder, navItemMap, handleMenuDragEnd, isDefaultOrder, resetMenuOrder };
}
