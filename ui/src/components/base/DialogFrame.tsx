import {
  Button,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  type SxProps,
  type Theme,
} from '@mui/material';
import type { ReactNode } from 'react';

import { useT } from '../../services/use-t';

interface Props {
  open: boolean;
  title: ReactNode;
  children?: ReactNode;
  okBtn?: ReactNode;
  cancelBtn?: ReactNode;
  disableOk?: boolean;
  // Shown but not clickable, as when there is nothing to save.
  okDisabled?: boolean;
  disableCancel?: boolean;
  disableFooter?: boolean;
  loading?: boolean;
  contentSx?: SxProps<Theme>;
  disableEnforceFocus?: boolean;
  onOk?: () => void;
  onCancel?: () => void;
  onClose?: () => void;
}

export function DialogFrame(p: Props) {
  const t = useT();
  return (
    <Dialog open={p.open} onClose={p.onClose} disableEnforceFocus={p.disableEnforceFocus}>
      <DialogTitle>{p.title}</DialogTitle>
      <DialogContent sx={p.contentSx}>{p.children}</DialogContent>
      {!p.disableFooter && (
        <DialogActions>
          {!p.disableCancel && (
            <Button variant="outlined" onClick={p.onCancel}>
              {p.cancelBtn ?? t('shared.actions.cancel')}
            </Button>
          )}
          {!p.disableOk && (
            <Button
              variant="contained"
              onClick={p.onOk}
              disabled={p.loading || p.okDisabled}
              startIcon={p.loading ? <CircularProgress size={14} color="inherit" /> : undefined}
            >
              {p.okBtn ?? t('shared.actions.confirm')}
            </Button>
          )}
        </DialogActions>
      )}
    </Dialog>
  );
}
