import {
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  List,
  ListItemButton,
  ListItemIcon,
  ListItemText,
} from '@mui/material';
import { useEffect, useState } from 'react';

import { useT } from '../../services/use-t';
import { CARD_KEYS } from './logic';

interface Props {
  open: boolean;
  flags: Record<string, boolean>;
  onSave: (flags: Record<string, boolean>) => Promise<void>;
  onClose: () => void;
}

export function HomeSettingsDialog({ open, flags, onSave, onClose }: Props) {
  const t = useT();
  const [copy, setCopy] = useState(flags);
  // Rebuilt from the stored flags whenever they change or the dialog opens again.
  useEffect(() => setCopy(flags), [flags, open]);
  const save = async () => {
    try {
      await onSave(copy);
      onClose();
    } catch (e) {
      console.error('[HomeSettingsDialog] saving the card flags failed', e);
    }
  };
  return (
    <Dialog open={open} onClose={onClose} maxWidth="xs" fullWidth>
      <DialogTitle>{t('home.page.settings.title')}</DialogTitle>
      <DialogContent>
        <List dense data-testid="home-settings-list">
          {CARD_KEYS.map((k) => (
            <ListItemButton key={k} data-card={k} onClick={() => setCopy((c) => ({ ...c, [k]: !c[k] }))}>
              <ListItemIcon>
                <Checkbox edge="start" checked={copy[k] === true} tabIndex={-1} disableRipple />
              </ListItemIcon>
              <ListItemText primary={t(`home.page.settings.cards.${k}`)} />
            </ListItemButton>
          ))}
        </List>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>{t('home.page.settings.cancel')}</Button>
        <Button variant="contained" onClick={() => void save()} data-testid="home-settings-save">
          {t('home.page.settings.save')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
