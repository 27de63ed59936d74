// A profile's own file, its extend items and the global items, in the shared editor dialog.
import type { ReactNode } from 'react';

import { EditorDialog } from '../../../components/editor/EditorDialog';
import type { EditorLanguage } from '../../../components/editor/CodeEditor';
import { readProfileFile, saveProfileFile } from '../../../services/cmds';
import { runMutation } from '../../../services/mutation';
import { useEditorDoc } from '../editor-doc';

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
  const save = async () => {
    const text = doc.value;
    const r = await runMutation(() => saveProfileFile(p.uid, text), { id: `save-profile-file:${p.uid}`, errorNotice: false });
    if (r.ok && r.value) {
      p.onSave?.(doc.savedValue, text);
      doc.markSaved(text);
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
      onClose={p.onClose}
    />
  );
}
