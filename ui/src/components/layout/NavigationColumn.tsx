import { useQueryClient } from '@tanstack/react-query';
import { type DragEvent, type KeyboardEvent, type MouseEvent, Suspense, useCallback, useRef, useState } from 'react';

import type { IPelmar } from '../../services/cmds';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { useT } from '../../services/use-t';
import { lazyThemed } from '../../theme/lazy-themed';
import { useMenuOrder } from './menu-order';
import { useFirstFrameDrawn } from './first-frame';
import { iconStyleFor, NavItem } from './NavItem';
import { labelKey, navEntries } from './nav-entries';

// What the first frame does without: the update offer (shown only once the check answers),
// the traffic panel (its figures arrive later anyway) and the context menu load as chunks
// of their own after it, not with the entry; the first two mount once the frame is drawn.
const UpdateBadge = lazyThemed(() => import('../update/UpdateBadge').then((m) => ({ default: m.UpdateBadge })));
const LayoutTraffic = lazyThemed(() => import('./LayoutTraffic').then((m) => ({ default: m.LayoutTraffic })));
const NavMenu = lazyThemed(() => import('./NavMenu').then((m) => ({ default: m.NavMenu })));
const ReorderBanner = lazyThemed(() => import('./ReorderBanner').then((m) => ({ default: m.ReorderBanner })));

// Plain elements styled by the layout's style sheet: the logo is in the first frame.
function Logo({ isDark }: { isDark: boolean }) {
  const drawn = useFirstFrameDrawn();
  return (
    <div className={isDark ? 'the-logo the-logo--dark' : 'the-logo'} data-window-drag-region="false">
      <div className="the-logo__bar" data-window-drag-region="true">
        <div className="the-logo__brand">
          <div className="the-icon">T</div>
          <p className="MuiTypography-root MuiTypography-body1 the-wordmark">Tarnwick</p>
        </div>
        {drawn && (
          <Suspense fallback={null}>
            <UpdateBadge />
          </Suspense>
        )}
      </div>
    </div>
  );
}

export function NavigationColumn({ isDark, isCollapsed }: { isDark: boolean; isCollapsed: boolean }) {
  const t = useT();
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const [reorder, setReorder] = useState(false);
  const drawn = useFirstFrameDrawn();
  const [anchor, setAnchor] = useState<{ top: number; left: number } | null>(null);
  // Mounted from its first opening on, so that it keeps its closing transition.
  const [menuUsed, setMenuUsed] = useState(false);
  const dragFrom = useRef<number | null>(null);

  const onOptimisticUpdate = useCallback(
    (order: string[]) => client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...(old ?? {}), menu_order: order })),
    [client],
  );
  const onPersist = useCallback(async (order: string[]) => patch({ menu_order: order }), [patch]);
  const { menuOrder, navItemMap, handleMenuDragEnd, isDefaultOrder, resetMenuOrder } = useMenuOrder({
    enabled: reorder,
    items: navEntries,
    storedOrder: settings?.menu_order,
    onOptimisticUpdate,
    onPersist,
  });
  const iconStyle = iconStyleFor(settings?.menu_icon, isCollapsed);

  const close = () => setAnchor(null);
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    setAnchor({ top: e.clientY, left: e.clientX });
    setMenuUsed(true);
  };
  const sortable = (index: number) =>
    reorder
      ? {
          onDragStart: (e: DragEvent) => {
            dragFrom.current = index;
            e.dataTransfer.effectAllowed = 'move';
          },
          onDragOver: (e: DragEvent) => e.preventDefault(),
          onDrop: (e: DragEvent) => {
            e.preventDefault();
            const from = dragFrom.current;
            dragFrom.current = null;
            if (from === null) return;
            handleMenuDragEnd({ sourcePath: menuOrder[from], from, to: index });
          },
          // Alt with an arrow moves the focused entry one place, for those without a pointer.
          onKeyDown: (e: KeyboardEvent) => {
            if (!e.altKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
            e.preventDefault();
            handleMenuDragEnd({ sourcePath: menuOrder[index], from: index, to: index + (e.key === 'ArrowUp' ? -1 : 1) });
          },
        }
      : undefined;

  return (
    <div className="layout-content__left">
      <Logo isDark={isDark} />
      {reorder && (
        <Suspense fallback={null}>
          <ReorderBanner />
        </Suspense>
      )}
      <ul className="MuiList-root MuiList-padding the-menu" onContextMenu={onContextMenu} data-testid="nav-menu">
        {menuOrder.map((path, i) => {
          const entry = navItemMap.get(path)!;
          return (
            <NavItem key={path} to={path} entry={entry} iconStyle={iconStyle} collapsed={isCollapsed} sortable={sortable(i)}>
              {t(labelKey(entry))}
            </NavItem>
          );
        })}
      </ul>
      {menuUsed && (
        <Suspense fallback={null}>
          <NavMenu
            anchor={anchor}
            onClose={close}
            collapsed={isCollapsed}
            reorder={reorder}
            isDefaultOrder={isDefaultOrder}
            onToggleCollapse={() => void patch({ collapse_navbar: !isCollapsed }).catch(() => {})}
            onToggleReorder={() => setReorder((r) => !r)}
            onResetOrder={resetMenuOrder}
          />
        </Suspense>
      )}
      <div className="the-traffic">
        {drawn && (
          <Suspense fallback={null}>
            <LayoutTraffic />
          </Suspense>
        )}
      </div>
    </div>
  );
}
