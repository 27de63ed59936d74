import InboxRounded from '@mui/icons-material/InboxRounded';
import { Box, Typography } from '@mui/material';
import type { ReactNode } from 'react';

import { useT } from '../../services/use-t';

export function EmptyState({
  text,
  textKey = 'shared.statuses.empty',
  extra,
}: {
  text?: ReactNode;
  textKey?: string;
  extra?: ReactNode;
}) {
  const t = useT();
  return (
    <Box
      sx={{
        width: '100%',
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        color: 'text.secondary',
        opacity: 0.75,
      }}
    >
      <InboxRounded sx={{ fontSize: '4em' }} />
      <Typography sx={{ fontSize: '1.25em' }}>{text ?? t(textKey)}</Typography>
      {extra}
    </Box>
  );
}
