// The navigation's "New" badge: shown while the update check holds an offer, it opens the
// update dialog. Mounting it starts the automatic check.
import { Button } from '@mui/material';
import { useRef } from 'react';

import { useUpdate } from '../../services/update-check';
import { useT } from '../../services/use-t';
import { UpdateDialog, type UpdateDialogHandle } from './UpdateDialog';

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
      <UpdateDialog ref={dialog} />
    </>
  );
}
