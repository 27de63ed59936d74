// The runtime configuration the core runs, read-only.
import { Box, Chip, TextField } from '@mui/material';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { getRuntimeYaml } from '../../services/cmds';
import { useT } from '../../services/use-t';
import { type DialogHandle, useDialogFrame } from './frame';

export const RuntimeConfigDialog = forwardRef<DialogHandle>(function RuntimeConfigDialog(_, ref) {
  const t = useT();
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(false);
  const load = () => {
    setText('');
    setLoading(true);
    getRuntimeYaml()
      .then((v) => setText(v ? v : '# Error getting runtime yaml\n'))
      .catch(() => setText('# Error getting runtime yaml\n'))
      .finally(() => setLoading(false));
  };
  const dialog = useDialogFrame('runtime-config-viewer', ref, load);
  return (
    <DialogFrame
      {...dialog.frame}
      title={
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          {t('settings.components.pelmar.advanced.fields.runtimeConfig')}
          <Chip size="small" label={t('settings.components.pelmar.advanced.runtime.readOnly')} />
        </Box>
      }
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: 640 }}
    >
      <TextField
        multiline
        fullWidth
        minRows={16}
        maxRows={24}
        value={loading ? '' : text}
        placeholder={loading ? '…' : undefined}
        slotProps={{
          htmlInput: {
            readOnly: true,
            'aria-label': 'runtime-config.yaml',
            spellCheck: false,
            style: { fontFamily: 'monospace', fontSize: 13 },
          },
        }}
      />
    </DialogFrame>
  );
});
