import { Typography, useMediaQuery } from '@mui/material';

import { DialogFrame } from '../../components/base/DialogFrame';
import { useT } from '../../services/use-t';
import { type TabName } from './backup-logic';

export interface Confirm {
  action: 'delete' | 'restore';
  filename: string;
  tab: TabName;
}

export function BackupConfirmDialog(p: {
  confirm: Confirm | null;
  running: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = useT();
  const tBackup = useT('settings.modals.backup');
  const narrow = useMediaQuery('(max-width:649.95px)');
  const c = p.confirm;
  return (
    <DialogFrame
      open={c !== null}
      title={tBackup(`actions.${c?.action === 'restore' ? 'restoreBackup' : 'deleteBackup'}`)}
      okBtn={t('shared.actions.confirm')}
      cancelBtn={t('shared.actions.cancel')}
      loading={p.running}
      contentSx={{ width: narrow ? 320 : 420 }}
      onOk={p.onConfirm}
      onCancel={p.onCancel}
      onClose={p.onCancel}
    >
      <Typography>{tBackup(`confirm.${c?.action === 'restore' ? 'restore' : 'delete'}`)}</Typography>
      <Typography variant="caption" color="text.secondary" sx={{ wordBreak: 'break-all' }}>
        {c?.filename}
      </Typography>
    </DialogFrame>
  );
}
