// A profile's own file, its extend items and the global items, in the shared editor dialog.
import { type ReactNode, useRef } from 'react';

import { EditorDialog } from '../../../components/editor/EditorDialog';
import type { EditorLanguage } from '../../../components/editor/CodeEditor';
import { readProfileFile, saveProfileFile } from '../../../services/cmds';
import { runMutation } from '../../../services/mutation';
import { pushNotice } from '../../../services/notice';
import { useEditorDoc } from '../editor-doc';
import { saveVerdict } from './save-verdict';

export interface FileEditorProps {
  open: boolean;
  uid: string;
  title: ReactNode;
  description?: ReactNode;
  language: EditorLanguage;
  path: string;
  // The text "Reset to Default" puts into the editor; nothing is stored until Save.
  defaultText?: string;
  onSave?: (prev: string, next: string) => void;
  onClose: () => void;
}

export default function FileEditor(p: FileEditorProps) {
  const doc = useEditorDoc(p.open, () => readProfileFile(p.uid));
  // The dialog closes after every save; one the system did not get to keeps it open.
  const keepOpen = useRef(false);
  const save = async () => {
    const text = doc.value;
    const r = await runMutation(() => saveProfileFile(p.uid, text), { id: `save-profile-file:${p.uid}`, errorNotice: false });
    const verdict = saveVerdict(r.value);
    if (verdict === 'saved') {
      p.onSave?.(doc.savedValue, text);
      doc.markSaved(text);
    } else if (verdict === 'notSaved') {
      // The file is as it was; the text stays here, unsaved, for another try.
      keepOpen.current = true;
      pushNotice.warning('profiles.modals.seqEditor.notSaved');
    } else {
      // The system has put the stored file back and says why in its own notice.
      await doc.reload();
    }
  };
  const { defaultText } = p;
  return (
    <EditorDialog
      open={p.open}
      title={p.title}
      description={p.description}
      value={doc.value}
      language={p.language}
      path={p.path}
      loading={doc.loading}
      dirty={doc.dirty}
      onChange={doc.setValue}
      onSave={save}
      onResetToDefault={defaultText !== undefined ? () => doc.setValue(defaultText) : undefined}
      onClose={() => {
        if (keepOpen.current) keepOpen.current = false;
        else p.onClose();
      }}
    />
  );
}
