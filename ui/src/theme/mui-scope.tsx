import { ThemeProvider } from '@mui/material/styles';
import type { ReactNode } from 'react';

import { useAppTheme } from './app-theme';
import { themeFor } from './mui-theme';

// The component library's theme for a view that uses it, from the layout's mode and setting.
export function MuiScope({ children }: { children: ReactNode }) {
  const { mode, setting } = useAppTheme();
  return <ThemeProvider theme={themeFor(mode, setting)}>{children}</ThemeProvider>;
}
