import { TextField } from '@mui/material';
import { useEffect, useRef, useState } from 'react';

import { DialogFrame } from '../../../components/base/DialogFrame';
import { pushNotice } from '../../../services/notice';
import { useT } from '../../../services/use-t';
import { type TestItem, testItemError } from '../test-logic';

const EMPTY = { name: '', icon: '', url: '' };

export function TestItemDialog({
  editing,
  open,
  onClose,
  onSave,
}: {
  editing: TestItem | null;
  open: boolean;
  onClose: () => void;
  onSave: (draft: { name: string; icon: string; url: string }) => Promise<void>;
}) {
  const t = useT();
  const [draft, setDraft] = useState(EMPTY);
  const [saving, setSaving] = useState(false);
  const clearTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => {
    if (!open) return;
    clearTimeout(clearTimer.current);
    setDraft(editing ? { name: editing.name, icon: editing.icon, url: editing.url } : EMPTY);
  }, [open, editing]);
  useEffect(() => () => clearTimeout(clearTimer.current), []);

  const close = () => {
    onClose();
    clearTimer.current = setTimeout(() => setDraft(EMPTY), 500);
  };
  const save = async () => {
    if (saving) return;
    const error = testItemError(draft, editing !== null, editing?.uid);
    if (error) {
      pushNotice.error('tests.feedback.errors.saveFailed', t(error));
      return;
    }
    setSaving(true);
    try {
      await onSave(draft);
      close();
    } catch (e) {
      pushNotice.error('tests.feedback.errors.saveFailed', e);
    } finally {
      setSaving(false);
    }
  };
  const field = (key: keyof typeof EMPTY, label: string, rows?: number) => (
    <TextField
      fullWidth
      size="small"
      margin="dense"
      label={t(label)}
      value={draft[key]}
      multiline={rows !== undefined}
      maxRows={rows}
      slotProps={{ htmlInput: { 'data-testid': `test-dialog-${key}` } }}
      onChange={(e) => setDraft((d) => ({ ...d, [key]: e.target.value }))}
    />
  );
  return (
    <DialogFrame
      open={open}
      title={t(editing ? 'tests.actions.edit' : 'tests.actions.create')}
      contentSx={{ width: 375 }}
      loading={saving}
      okBtn={t('shared.actions.save')}
      onOk={() => void save()}
      onCancel={close}
      onClose={close}
    >
      {field('name', 'tests.fields.name')}
      {field('icon', 'tests.fields.icon', 5)}
      {field('url', 'tests.fields.url', 3)}
    </DialogFrame>
  );
}
