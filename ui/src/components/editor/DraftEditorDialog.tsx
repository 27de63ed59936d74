// A text edited in the editor dialog as a draft: Save hands the draft over and is offered only
// once it differs from the text the dialog opened with.
import type { ReactNode } from 'react';
import { useState } from 'react';

import type { EditorLanguage } from './CodeEditor';
import { EditorDialog } from './EditorDialog';

interface Props {
  open: boolean;
  title: ReactNode;
  text: string;
  language: EditorLanguage;
  path: string;
  onSave: (text: string) => void;
  onClose: () => void;
}

export function DraftEditorDialog(p: Props) {
  // Mounted afresh at each opening, so the draft starts from the text given then.
  return p.open ? <OpenDraft {...p} /> : null;
}

function OpenDraft({ title, text, language, path, onSave, onClose }: Props) {
  const [draft, setDraft] = useState(text);
  return (
    <EditorDialog
      open
      title={title}
      value={draft}
      language={language}
      path={path}
      dirty={draft !== text}
      onChange={setDraft}
      onSave={() => onSave(draft)}
      onClose={onClose}
    />
  );
}
