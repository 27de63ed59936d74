// The navigation's "New" badge: shown while the update check holds an offer, it opens the
// update dialog. Mounting it starts the automatic check.
import { Button } from '@mui/material';
import { lazy, Suspense, useRef } from 'react';

import { useUpdate } from '../../services/update-check';
import { useT } from '../../services/use-t';
import type { UpdateDialogHandle } from './UpdateDialog';

// The dialog and what it draws with stay out of the first page's load; the badge shows
// only after the check answers, by which time the dialog has arrived.
const UpdateDialog = lazy(() => import('./UpdateDialog').then((m) => ({ default: m.UpdateDialog })));

export function UpdateBadge() {
  const t = useT();
  const { update } = useUpdate();
  const dialog = useRef<UpdateDialogHandle>(null);
  return (
    <>
      {update?.available && (
        <Button
          size="small"
          variant="contained"
          color="error"
          data-testid="update-badge"
          // Over the icon's corner: beside the word mark the column has no room left.
          sx={{
            position: 'absolute',
            left: 18,
            top: -9,
            zIndex: 1,
            minWidth: 0,
            px: '4px',
            py: 0,
            fontSize: 10,
            lineHeight: '16px',
          }}
          onClick={() => dialog.current?.open()}
        >
          {t('shared.actions.new')}
        </Button>
      )}
      <Suspense fallback={null}>
        <UpdateDialog ref={dialog} />
      </Suspense>
    </>
  );
}
