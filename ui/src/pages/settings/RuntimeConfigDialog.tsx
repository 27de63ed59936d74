// The runtime configuration the core runs, read-only in the code editor.
import { Box, Chip } from '@mui/material';
import { forwardRef, useState } from 'react';

import { EditorDialog } from '../../components/editor/EditorDialog';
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
    <EditorDialog
      open={dialog.open}
      readOnly
      title={
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          {t('settings.components.pelmar.advanced.fields.runtimeConfig')}
          <Chip size="small" label={t('settings.components.pelmar.advanced.runtime.readOnly')} />
        </Box>
      }
      value={text}
      language="yaml"
      path="runtime-config.yaml"
      loading={loading}
      onClose={dialog.close}
    />
  );
});
