import { alpha, Box, Typography } from '@mui/material';
import type { ReactNode } from 'react';

import { Hint } from '../../components/base/Hint';

export type PaletteName = 'primary' | 'secondary' | 'error' | 'warning' | 'info' | 'success';

interface Props {
  title: ReactNode;
  icon: ReactNode;
  iconColor?: PaletteName;
  action?: ReactNode;
  minHeight?: number | string;
  noContentPadding?: boolean;
  children?: ReactNode;
  testId?: string;
}

export function HomeCard({ title, icon, iconColor = 'primary', action, minHeight, noContentPadding, children, testId }: Props) {
  return (
    <Box
      data-testid={testId}
      sx={(theme) => ({
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        borderRadius: 2,
        overflow: 'hidden',
        bgcolor: theme.palette.mode === 'dark' ? '#282a36' : '#ffffff',
      })}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 2, py: 1.25, borderBottom: 1, borderColor: 'divider' }}>
        <Box
          sx={(theme) => ({
            width: 38,
            height: 38,
            flexShrink: 0,
            borderRadius: 1.5,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            bgcolor: alpha(theme.palette[iconColor].main, 0.12),
            color: theme.palette[iconColor].main,
          })}
        >
          {icon}
        </Box>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          {typeof title === 'string' ? (
            <Hint title={title}>
              <Typography data-testid="card-title" noWrap sx={{ fontSize: 18, fontWeight: 500 }}>
                {title}
              </Typography>
            </Hint>
          ) : (
            <Box sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{title}</Box>
          )}
        </Box>
        {action && <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, flexShrink: 0 }}>{action}</Box>}
      </Box>
      <Box sx={{ flex: 1, p: noContentPadding ? 0 : 2, minHeight }}>{children}</Box>
    </Box>
  );
}
