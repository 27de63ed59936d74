import { Box, Typography, useTheme } from '@mui/material';
import type { CSSProperties, ReactNode } from 'react';

import { PageErrorBoundary } from './PageErrorBoundary';

interface Props {
  title?: ReactNode;
  header?: ReactNode;
  contentStyle?: CSSProperties;
  full?: boolean;
  children?: ReactNode;
}

export function BasePage({ title, header, contentStyle, full, children }: Props) {
  const theme = useTheme();
  const dark = theme.palette.mode === 'dark';
  return (
    <PageErrorBoundary>
      <div className="base-page">
        <header data-window-drag-region="true" style={{ userSelect: 'none' }}>
          <Typography sx={{ fontSize: 20, fontWeight: 700 }} data-window-drag-region="true">
            {title}
          </Typography>
          {header}
        </header>
        <div
          className={full ? 'base-container no-padding' : 'base-container'}
          style={{ backgroundColor: dark ? '#1e1f27' : theme.palette.background.default }}
        >
          <section>
            <Box className="base-content" style={contentStyle}>
              {children}
            </Box>
          </section>
        </div>
      </div>
    </PageErrorBoundary>
  );
}
