// A settings text in the code editor: the theme's own CSS, or the PAC script (with the PAC
// functions offered as completions).
import { DraftEditorDialog } from '../../components/editor/DraftEditorDialog';
import { useT } from '../../services/use-t';

const KINDS = {
  css: {
    title: 'settings.components.pelmar.theme.actions.editCss',
    language: 'css',
    path: 'theme-css.css',
  },
  pac: {
    title: 'settings.modals.zuzudodu.actions.editPac',
    language: 'javascript',
    path: 'zuzudodu-pac.js',
  },
} as const;

interface Props {
  kind: keyof typeof KINDS;
  open: boolean;
  text: string;
  onSave: (text: string) => void;
  onClose: () => void;
}

export function TextEditor({ kind, open, text, onSave, onClose }: Props) {
  const t = useT();
  const { title, language, path } = KINDS[kind];
  return (
    <DraftEditorDialog
      open={open}
      title={t(title)}
      text={text}
      language={language}
      path={path}
      onSave={onSave}
      onClose={onClose}
    />
  );
}
