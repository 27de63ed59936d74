import { Box } from '@mui/material';
import type { ReactNode } from 'react';

export function LabeledFieldset({
  label,
  fontSize = '1em',
  width = 'auto',
  padding = '15px',
  children,
}: {
  label: ReactNode;
  fontSize?: string;
  width?: string;
  padding?: string;
  children?: ReactNode;
}) {
  return (
    <Box sx={{ position: 'relative', border: '1px solid #bbb', borderRadius: '5px', width, padding, fontSize }}>
      <Box
        component="span"
        sx={{ position: 'absolute', top: '-10px', left: padding, px: '4px', bgcolor: 'background.paper', lineHeight: '20px' }}
      >
        {label}
      </Box>
      {children}
    </Box>
  );
}
