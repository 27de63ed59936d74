// The open list of SelectField: the component library's menu, placed and sized as its
// select places its own.
import { Menu } from '@mui/material';
import type { ReactNode, SyntheticEvent } from 'react';

export default function FieldMenu({
  anchor,
  open,
  onClose,
  labelId,
  listId,
  maxHeight,
  children,
}: {
  anchor: HTMLElement | null;
  open: boolean;
  onClose: (e: SyntheticEvent) => void;
  labelId: string;
  listId: string;
  maxHeight?: number;
  children: ReactNode;
}) {
  return (
    <Menu
      anchorEl={anchor}
      open={open && anchor !== null}
      onClose={(e) => onClose(e as SyntheticEvent)}
      anchorOrigin={{ vertical: 'bottom', horizontal: 'center' }}
      transformOrigin={{ vertical: 'top', horizontal: 'center' }}
      slotProps={{
        list: { 'aria-labelledby': labelId, role: 'listbox', disableListWrap: true, id: listId },
        paper: { sx: { maxHeight }, style: { minWidth: anchor?.clientWidth } },
      }}
    >
      {children}
    </Menu>
  );
}
