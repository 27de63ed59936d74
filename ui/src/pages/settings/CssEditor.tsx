// The theme's own CSS in the code editor.
import { DraftEditorDialog } from '../../components/editor/DraftEditorDialog';
import { useT } from '../../services/use-t';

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
  return (
    <DraftEditorDialog
      open={open}
      title={t('settings.components.pelmar.theme.actions.editCss')}
      text={text}
      language="css"
      path="theme-css.css"
      onSave={onSave}
      onClose={onClose}
    />
  );
}
