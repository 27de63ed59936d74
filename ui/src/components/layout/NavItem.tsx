import { ListItemButton } from '@mui/material';
import { type DragEvent, type KeyboardEvent, lazy, type ReactNode, Suspense } from 'react';
import { useLocation, useNavigate } from 'react-router';

import { preloadPage, type RouteEntry } from './routes';

// The collapsed column's labels: the button works without one until it arrives.
const Tooltip = lazy(() => import('@mui/material/Tooltip'));

export type MenuIconStyle = 'monochrome' | 'colorful' | 'disable';

export function iconStyleFor(menuIcon: unknown, collapsed: boolean): MenuIconStyle {
  const s: MenuIconStyle = menuIcon === 'colorful' || menuIcon === 'disable' ? menuIcon : 'monochrome';
  return collapsed && s === 'disable' ? 'monochrome' : s;
}

function ColourfulIcon({ entry }: { entry: RouteEntry }) {
  const Glyph = entry.glyph;
  if (!entry.gradient) return <Glyph className="nav-icon" />;
  return (
    <span className="nav-icon-badge" style={{ background: `linear-gradient(to bottom, ${entry.gradient.join(', ')})` }}>
      <Glyph className="nav-icon-badge__glyph" />
    </span>
  );
}

interface Props {
  to: string;
  entry: RouteEntry;
  children: ReactNode;
  iconStyle: MenuIconStyle;
  collapsed: boolean;
  sortable?: {
    onDragStart: (e: DragEvent) => void;
    onDragOver: (e: DragEvent) => void;
    onDrop: (e: DragEvent) => void;
    onKeyDown: (e: KeyboardEvent) => void;
  };
}

export function NavItem({ to, entry, children, iconStyle, collapsed, sortable }: Props) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const selected = pathname === to;
  const Glyph = entry.glyph;
  const icon =
    iconStyle === 'monochrome' ? (
      <Glyph className="nav-icon" />
    ) : iconStyle === 'colorful' ? (
      <ColourfulIcon entry={entry} />
    ) : null;
  const button = (
    <ListItemButton
      selected={selected}
      aria-label={collapsed ? String(children) : undefined}
      aria-current={selected ? 'page' : undefined}
      data-path={to}
      onClick={() => navigate(to)}
      // The page's module starts loading at the pointer's approach, not once the click's
      // render reaches it.
      onPointerEnter={() => void preloadPage(to)}
      onFocus={() => void preloadPage(to)}
      draggable={!!sortable}
      {...sortable}
    >
      {icon}
      <span className={icon ? 'MuiListItemText-root nav-label' : 'MuiListItemText-root nav-label nav-label--alone'}>
        <span className="MuiTypography-root MuiListItemText-primary">{children}</span>
      </span>
    </ListItemButton>
  );
  // The entry, its button's own look, its icon and its label are styled once for all entries
  // (styles.css, with the theme's values from the layout's root): the first frame draws every
  // entry, and styles resolved for each would cost a resolution each. They keep the list
  // classes that user style sheets may address.
  return (
    <li className="MuiListItem-root nav-item">
      {collapsed ? (
        <Suspense fallback={button}>
          <Tooltip title={children} placement="right">
            {button}
          </Tooltip>
        </Suspense>
      ) : (
        button
      )}
    </li>
  );
}
