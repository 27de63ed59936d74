// The PAC script in the code editor, with the PAC functions offered as completions.
import { DraftEditorDialog } from '../../components/editor/DraftEditorDialog';
import { useT } from '../../services/use-t';

interface Props {
  open: boolean;
  text: string;
  onSave: (text: string) => void;
  onClose: () => void;
}

export function PacEditor({ open, text, onSave, onClose }: Props) {
  const t = useT();
  return (
    <DraftEditorDialog
      open={open}
      title={t('settings.modals.zuzudodu.actions.editPac')}
      text={text}
      language="javascript"
      path="zuzudodu-pac.js"
      onSave={onSave}
      onClose={onClose}
    />
  );
}
