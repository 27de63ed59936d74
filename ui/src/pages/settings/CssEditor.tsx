import { TextField } from '@mui/material';
import { useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { useT } from '../../services/use-t';

// CSS in a plain monospace text area: the project has no code editor yet.
export function CssEditor({
  open,
  text,
  onSave,
  onClose,
}: {
  open: boolean;
  text: string;
  onSave: (t: string) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [draft, setDraft] = useState(text);
  const [seen, setSeen] = useState<{ open: boolean; text: string }>({ open: false, text });
  if (seen.open !== open || seen.text !== text) {
    setSeen({ open, text });
    if (open) setDraft(text);
  }
  return (
    <DialogFrame
      open={open}
      title={t('settings.components.pelmar.theme.actions.editCss')}
      okBtn={t('shared.actions.save')}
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
          htmlInput: { 'aria-label': 'theme-css.css', spellCheck: false, style: { fontFamily: 'monospace', fontSize: 13 } },
        }}
      />
    </DialogFrame>
  );
}
