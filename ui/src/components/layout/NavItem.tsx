import { alpha, Box, ListItemButton } from '@mui/material';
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
  if (!entry.gradient) return <Glyph sx={{ color: 'text.primary', ml: '6px' }} />;
  return (
    <Box
      sx={{
        width: 36,
        height: 36,
        borderRadius: '50%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: `linear-gradient(to bottom, ${entry.gradient.join(', ')})`,
        flexShrink: 0,
      }}
    >
      <Glyph sx={{ color: '#fff', fontSize: 20 }} />
    </Box>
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
      <Glyph sx={{ color: 'text.primary', ml: '6px' }} />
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
      sx={(theme) => {
        const bg = alpha(theme.palette.primary.main, theme.palette.mode === 'light' ? 0.15 : 0.35);
        return {
          borderRadius: 2,
          mx: '10px',
          px: '8px',
          cursor: 'pointer',
          '&.Mui-selected, &.Mui-selected:hover': { bgcolor: bg },
          // The label is centred over the whole button, as if shifted 35 px left past the icon,
          // but a label too wide for that gives up the shift instead of running into the icon:
          // the spacer on the right shrinks before the label moves left.
          '& .nav-label': { display: 'flex', flex: '1 1 auto', minWidth: 0, my: '4px' },
          '& .nav-label::before': { content: '""', flex: '1 1 0' },
          '& .nav-label::after': { content: '""', flex: icon ? '1 1000 35px' : '1 1 0' },
          '& .MuiListItemText-primary': {
            ...theme.typography.body1,
            display: 'block',
            m: 0,
            color: selected ? (theme.palette.mode === 'light' ? '#1f1f1f' : '#ffffff') : 'text.primary',
            fontWeight: 700,
            textAlign: 'center',
            flex: '0 0 auto',
            maxWidth: '100%',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          },
        };
      }}
    >
      {icon}
      <span className="MuiListItemText-root nav-label">
        <span className="MuiTypography-root MuiListItemText-primary">{children}</span>
      </span>
    </ListItemButton>
  );
  // The entry and its label are plain elements styled once for all entries (styles.css): the
  // first frame draws every entry, and a styled component each would cost a style resolution
  // each. They keep the list classes that user style sheets may address.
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
