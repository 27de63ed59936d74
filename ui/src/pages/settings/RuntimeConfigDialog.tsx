// The runtime configuration the core runs, read-only.
import { Box, Chip, TextField } from '@mui/material';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { getRuntimeYaml } from '../../services/cmds';
import { useT } from '../../services/use-t';
import { type Opener, useDialog } from './frame';

export const RuntimeConfigDialog = forwardRef<Opener>(function RuntimeConfigDialog(_, ref) {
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
  const d = useDialog('runtime-config-viewer', load, ref);
  return (
    <DialogFrame
      open={d.open}
      title={
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          {t('settings.components.pelmar.advanced.fields.runtimeConfig')}
          <Chip size="small" label={t('settings.components.pelmar.advanced.runtime.readOnly')} />
        </Box>
      }
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: 640 }}
      onCancel={d.close}
      onClose={d.close}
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
