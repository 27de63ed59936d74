import { type DragEvent, type FocusEvent, type KeyboardEvent, type ReactNode, Suspense, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';

import { lazyThemed } from '../../theme/lazy-themed';
import { focusVisible, loadRipple, useRipple } from '../base/ripple';
import type { NavEntry } from './nav-entries';
import { preloadPage } from './routes';

// The collapsed column's labels: the button works without one until it arrives.
const Tooltip = lazyThemed(() => import('@mui/material/Tooltip'));

export type MenuIconStyle = 'monochrome' | 'colorful' | 'disable';

export function iconStyleFor(menuIcon: unknown, collapsed: boolean): MenuIconStyle {
  const s: MenuIconStyle = menuIcon === 'colorful' || menuIcon === 'disable' ? menuIcon : 'monochrome';
  return collapsed && s === 'disable' ? 'monochrome' : s;
}

// The icon as the icon components draw it, with their classes.
function Glyph({ entry, className }: { entry: NavEntry; className: string }) {
  return (
    <svg
      className={`MuiSvgIcon-root MuiSvgIcon-fontSizeMedium nav-glyph ${className}`}
      focusable="false"
      aria-hidden="true"
      viewBox="0 0 24 24"
    >
      <path d={entry.glyph} />
    </svg>
  );
}

function ColourfulIcon({ entry }: { entry: NavEntry }) {
  if (!entry.gradient) return <Glyph entry={entry} className="nav-icon" />;
  return (
    <span className="nav-icon-badge" style={{ background: `linear-gradient(to bottom, ${entry.gradient.join(', ')})` }}>
      <Glyph entry={entry} className="nav-icon-badge__glyph" />
    </span>
  );
}

interface Props {
  to: string;
  entry: NavEntry;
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

// An entry is a plain element with the list button's classes and behaviour (focus from the
// keyboard, Enter and Space, the press ripple), styled once for all entries by styles.css:
// the list button built a styled root, a button base and their hooks for each of the entries
// the first frame draws.
export function NavItem({ to, entry, children, iconStyle, collapsed, sortable }: Props) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const ripple = useRipple();
  const [keyboardFocus, setKeyboardFocus] = useState(false);
  const selected = pathname === to;
  const open = () => navigate(to);
  // Only a key pressed on the entry itself, not one bubbling from inside it.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target === e.currentTarget && e.key === ' ') e.preventDefault();
    sortable?.onKeyDown(e);
    if (e.target === e.currentTarget && e.key === 'Enter') {
      e.preventDefault();
      open();
    }
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.target === e.currentTarget && e.key === ' ' && !e.defaultPrevented) open();
  };
  const onFocus = (e: FocusEvent<HTMLElement>) => {
    if (focusVisible(e.target)) setKeyboardFocus(true);
    void preloadPage(to);
    void loadRipple().catch(() => {});
  };
  const onBlur = (e: FocusEvent<HTMLElement>) => {
    ripple.stop(e);
    if (!focusVisible(e.target)) setKeyboardFocus(false);
  };
  const icon =
    iconStyle === 'monochrome' ? (
      <Glyph entry={entry} className="nav-icon" />
    ) : iconStyle === 'colorful' ? (
      <ColourfulIcon entry={entry} />
    ) : null;
  const classes = ['MuiButtonBase-root', 'MuiListItemButton-root', 'MuiListItemButton-gutters', 'nav-button'];
  if (selected) classes.push('Mui-selected');
  if (keyboardFocus) classes.push('Mui-focusVisible');
  const button = (
    <div
      role="button"
      tabIndex={0}
      className={classes.join(' ')}
      aria-label={collapsed ? String(children) : undefined}
      aria-current={selected ? 'page' : undefined}
      data-path={to}
      onClick={open}
      // The page's module starts loading at the pointer's approach, not once the click's
      // render reaches it.
      onPointerEnter={() => {
        void preloadPage(to);
        void loadRipple().catch(() => {});
      }}
      onFocus={onFocus}
      onBlur={onBlur}
      onMouseDown={ripple.start}
      onTouchStart={ripple.start}
      onMouseUp={ripple.stop}
      onMouseLeave={ripple.stop}
      onTouchEnd={ripple.stop}
      onTouchMove={ripple.stop}
      onContextMenu={ripple.stop}
      onDragLeave={ripple.stop}
      draggable={!!sortable}
      onDragStart={sortable?.onDragStart}
      onDragOver={sortable?.onDragOver}
      onDrop={sortable?.onDrop}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
    >
      {icon}
      <span className={icon ? 'MuiListItemText-root nav-label' : 'MuiListItemText-root nav-label nav-label--alone'}>
        <span className="MuiTypography-root MuiListItemText-primary">{children}</span>
      </span>
      {ripple.element}
    </div>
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
