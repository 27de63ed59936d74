// The first page's theme: the component library's palette and typography without its theme
// object, whose module and style runtime load only with the views that use the library.
import { darken, getContrastRatio, lighten } from '@mui/material/styles';
import type { PaletteOptions } from '@mui/material/styles';
import { createContext, useContext } from 'react';

import type { IPelmarTheme } from '../services/cmds';
import type { ThemeMode } from './mode';
import { colour, defaultColours, fontFamily } from './palette';

type Intent = 'primary' | 'secondary' | 'error' | 'warning' | 'info' | 'success';

// The part of the library's palette the interface reads, computed by the library's rules.
export interface AppPalette extends Record<Exclude<Intent, 'primary'>, { main: string; contrastText: string }> {
  mode: ThemeMode;
  primary: { main: string; light: string; dark: string; contrastText: string };
  text: { primary: string; secondary: string; disabled: string };
  divider: string;
  background: { default: string; paper: string };
  action: {
    active: string;
    hover: string;
    hoverOpacity: number;
    selected: string;
    selectedOpacity: number;
    disabled: string;
    disabledBackground: string;
    disabledOpacity: number;
    focus: string;
    focusOpacity: number;
    activatedOpacity: number;
  };
}

export interface AppTheme {
  mode: ThemeMode;
  setting: IPelmarTheme | undefined;
  palette: AppPalette;
  typography: { fontFamily: string; fontWeightBold: number; body1: { fontFamily: string; letterSpacing?: string } };
  shape: { borderRadius: number };
}

// What the library's theme is built from, so that both give the same colours.
export function themeInput(
  mode: ThemeMode,
  setting: IPelmarTheme | undefined,
  fallback: boolean,
): { palette: PaletteOptions; typography: { fontFamily: string } } {
  const bg = defaultColours[mode].background;
  if (fallback) {
    return {
      palette: { mode, primary: { main: defaultColours[mode].primary_color }, background: { default: bg, paper: bg } },
      typography: { fontFamily: fontFamily(undefined) },
    };
  }
  return {
    palette: {
      mode,
      primary: { main: colour(setting, 'primary_color', mode) },
      secondary: { main: colour(setting, 'secondary_color', mode) },
      info: { main: colour(setting, 'info_color', mode) },
      error: { main: colour(setting, 'error_color', mode) },
      warning: { main: colour(setting, 'warning_color', mode) },
      success: { main: colour(setting, 'success_color', mode) },
      text: { primary: colour(setting, 'primary_text', mode), secondary: colour(setting, 'secondary_text', mode) },
      background: { default: bg, paper: bg },
    },
    typography: { fontFamily: fontFamily(setting) },
  };
}

const modeDefaults = {
  light: {
    text: { primary: 'rgba(0, 0, 0, 0.87)', secondary: 'rgba(0, 0, 0, 0.6)', disabled: 'rgba(0, 0, 0, 0.38)' },
    divider: 'rgba(0, 0, 0, 0.12)',
    action: {
      active: 'rgba(0, 0, 0, 0.54)',
      hover: 'rgba(0, 0, 0, 0.04)',
      hoverOpacity: 0.04,
      selected: 'rgba(0, 0, 0, 0.08)',
      selectedOpacity: 0.08,
      disabled: 'rgba(0, 0, 0, 0.26)',
      disabledBackground: 'rgba(0, 0, 0, 0.12)',
      disabledOpacity: 0.38,
      focus: 'rgba(0, 0, 0, 0.12)',
      focusOpacity: 0.12,
      activatedOpacity: 0.12,
    },
    intents: { secondary: '#9c27b0', error: '#d32f2f', warning: '#ed6c02', info: '#0288d1', success: '#2e7d32' },
  },
  dark: {
    text: { primary: '#fff', secondary: 'rgba(255, 255, 255, 0.7)', disabled: 'rgba(255, 255, 255, 0.5)' },
    divider: 'rgba(255, 255, 255, 0.12)',
    action: {
      active: '#fff',
      hover: 'rgba(255, 255, 255, 0.08)',
      hoverOpacity: 0.08,
      selected: 'rgba(255, 255, 255, 0.16)',
      selectedOpacity: 0.16,
      disabled: 'rgba(255, 255, 255, 0.3)',
      disabledBackground: 'rgba(255, 255, 255, 0.12)',
      disabledOpacity: 0.38,
      focus: 'rgba(255, 255, 255, 0.12)',
      focusOpacity: 0.12,
      activatedOpacity: 0.24,
    },
    intents: { secondary: '#ce93d8', error: '#f44336', warning: '#ffa726', info: '#29b6f6', success: '#66bb6a' },
  },
} as const;

// The library's shades and contrast rule; an invalid colour throws here, as it does there.
function intent(main: string) {
  const light = lighten(main, 0.2);
  const dark = darken(main, 0.3);
  return { main, light, dark, contrastText: getContrastRatio(main, '#fff') >= 3 ? '#fff' : 'rgba(0, 0, 0, 0.87)' };
}
const mainOnly = ({ main, contrastText }: { main: string; contrastText: string }) => ({ main, contrastText });

function build(mode: ThemeMode, setting: IPelmarTheme | undefined, fallback: boolean): AppTheme {
  const input = themeInput(mode, setting, fallback);
  const d = modeDefaults[mode];
  const p = input.palette as Record<string, { main?: string } | undefined>;
  // The library's defaults for the colours the fallback leaves out.
  const pick = (k: Exclude<Intent, 'primary'>) => mainOnly(intent(p[k]?.main ?? d.intents[k]));
  const text = (input.palette.text ?? {}) as { primary?: string; secondary?: string };
  const bg = defaultColours[mode].background;
  const palette: AppPalette = {
    mode,
    primary: intent(p.primary!.main!),
    secondary: pick('secondary'),
    error: pick('error'),
    warning: pick('warning'),
    info: pick('info'),
    success: pick('success'),
    text: { ...d.text, ...text },
    divider: d.divider,
    background: { default: bg, paper: bg },
    action: { ...d.action },
  };
  const font = input.typography.fontFamily;
  return {
    mode,
    setting,
    palette,
    typography: { fontFamily: font, fontWeightBold: 700, body1: { fontFamily: font } },
    shape: { borderRadius: 4 },
  };
}

export function buildAppTheme(mode: ThemeMode, setting: IPelmarTheme | undefined): AppTheme {
  try {
    return build(mode, setting, false);
  } catch (e) {
    console.error('[theme] could not build the theme from the settings:', e);
    return build(mode, setting, true);
  }
}

// Outside the layout (a component on its own in a test) the default light theme.
export const AppThemeContext = createContext<AppTheme>(build('light', undefined, false));

export const useAppTheme = (): AppTheme => useContext(AppThemeContext);
export const usePalette = (): AppPalette => useContext(AppThemeContext).palette;

// The library's spacing unit.
export const spacing = (n: number) => `${n * 8}px`;
