import InfoRounded from '@mui/icons-material/InfoRounded';
import { IconButton, type IconButtonProps } from '@mui/material';
import type { ReactNode } from 'react';

import { Hint } from './Hint';

export function HintIcon({ title = '', icon, ...rest }: { title?: ReactNode; icon?: ReactNode } & IconButtonProps) {
  return (
    <Hint title={title} placement="top">
      <IconButton color="inherit" size="small" {...rest}>
        <span style={{ opacity: 0.75, display: 'inline-flex' }}>{icon ?? <InfoRounded fontSize="inherit" />}</span>
      </IconButton>
    </Hint>
  );
}
