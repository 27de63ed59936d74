import { Menu, MenuItem } from '@mui/material';

import { useT } from '../../services/use-t';

interface Props {
  anchor: { top: number; left: number } | null;
  onClose: () => void;
  collapsed: boolean;
  reorder: boolean;
  isDefaultOrder: boolean;
  onToggleCollapse: () => void;
  onToggleReorder: () => void;
  onResetOrder: () => void;
}

// The navigation's context menu.
export function NavMenu({
  anchor,
  onClose,
  collapsed,
  reorder,
  isDefaultOrder,
  onToggleCollapse,
  onToggleReorder,
  onResetOrder,
}: Props) {
  const t = useT();
  const choose = (action: () => void) => () => {
    onClose();
    action();
  };
  return (
    <Menu
      open={anchor !== null}
      onClose={onClose}
      anchorReference="anchorPosition"
      anchorPosition={anchor ?? undefined}
      transitionDuration={200}
      MenuListProps={{ dense: true }}
    >
      <MenuItem onClick={choose(onToggleCollapse)}>
        {t(collapsed ? 'layout.components.navigation.menu.expandNavBar' : 'layout.components.navigation.menu.collapseNavBar')}
      </MenuItem>
      <MenuItem onClick={choose(onToggleReorder)}>
        {t(reorder ? 'layout.components.navigation.menu.lock' : 'layout.components.navigation.menu.unlock')}
      </MenuItem>
      <MenuItem disabled={isDefaultOrder} onClick={choose(onResetOrder)}>
        {t('layout.components.navigation.menu.restoreDefaultOrder')}
      </MenuItem>
    </Menu>
  );
}
