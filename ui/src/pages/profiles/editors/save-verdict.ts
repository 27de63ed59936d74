// What the answer to a save means for the text in the editor.
import type { ValidationOutcome } from '../../../services/ipc-bindings.generated';

// saved: the file holds the text. refused: the system checked the text, put the old file
// back and says why in its own notice, so the editor shows the file again. notSaved: the
// system did not get to the text (it was busy or exiting) and the file is as it was: the
// typed text exists only in the editor, which keeps it for another try.
export type SaveVerdict = 'saved' | 'refused' | 'notSaved';

export function saveVerdict(outcome: ValidationOutcome | null | undefined): SaveVerdict {
  switch (outcome?.status) {
    case 'valid':
      return 'saved';
    case 'skipped':
    case 'busy':
      return 'notSaved';
    default:
      return 'refused';
  }
}
