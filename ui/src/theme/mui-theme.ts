// The component library's theme, built once for each mode and theme setting.
import { createTheme, type Theme } from '@mui/material/styles';

import type { IPelmarTheme } from '../services/cmds';
import { themeInput } from './app-theme';
import type { ThemeMode } from './mode';

const breakpoints = { values: { xs: 0, sm: 650, md: 900, lg: 1200, xl: 1536 } };

export function buildTheme(mode: ThemeMode, setting: IPelmarTheme | undefined): Theme {
  try {
    return createTheme({ ...themeInput(mode, setting, false), breakpoints, shadows: Array(25).fill('none') as Theme['shadows'] });
  } catch (e) {
    console.error('[theme] could not build the theme from the settings:', e);
    return createTheme({ ...themeInput(mode, setting, true), breakpoints });
  }
}

// Each view that uses the library has a provider of its own: they share the theme.
const NO_SETTING = {};
const built = new WeakMap<object, Partial<Record<ThemeMode, Theme>>>();
export function themeFor(mode: ThemeMode, setting: IPelmarTheme | undefined): Theme {
  const key = setting ?? NO_SETTING;
  let byMode = built.get(key);
  if (!byMode) built.set(key, (byMode = {}));
  return (byMode[mode] ??= buildTheme(mode, setting));
}
