// The PAC script in a plain monospace text area: the project has no code editor yet.
import { TextField } from '@mui/material';
import { useEffect, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { useT } from '../../services/use-t';

interface Props {
  open: boolean;
  text: string;
  onSave: (text: string) => void;
  onClose: () => void;
}

export function PacEditor({ open, text, onSave, onClose }: Props) {
  const t = useT();
  const [draft, setDraft] = useState(text);
  useEffect(() => {
    if (open) setDraft(text);
  }, [open, text]);
  return (
    <DialogFrame
      open={open}
      title={t('settings.modals.zuzudodu.actions.editPac')}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      okDisabled={draft === text}
      contentSx={{ width: 520 }}
      onOk={() => onSave(draft)}
      onCancel={onClose}
      onClose={onClose}
    >
      <TextField
        multiline
        fullWidth
        minRows={10}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        slotProps={{
          htmlInput: { 'aria-label': 'zuzudodu-pac.js', spellCheck: false, style: { fontFamily: 'monospace', fontSize: 13 } },
        }}
      />
    </DialogFrame>
  );
}
