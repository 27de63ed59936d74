// The theme from the user's colours and font, and the page-wide effects of the mode: window
// theme, CSS variables and the stylesheet holding the user's own CSS.
import { alpha } from '@mui/material/styles';
import { type CSSProperties, useEffect, useMemo } from 'react';

import { getCurrentWindow } from '../shell';
import { usePelmar } from '../providers/settings';
import { type AppPalette, type AppTheme, buildAppTheme } from './app-theme';
import { type ThemeMode, useThemeMode } from './mode';
import { cssVariables, fontFamily, wrapUserCss } from './palette';

// What the variables read: the first page's theme or the component library's.
interface ThemeValues {
  palette: AppPalette;
  typography: {
    fontFamily?: string;
    fontWeightBold?: number | string;
    body1: { fontFamily?: string; letterSpacing?: number | string };
  };
  shape: { borderRadius: number | string };
}

// The theme's values that the layout's own style sheet reads, set on the layout's root in the
// same render that draws it, so the first frame has its colours without an effect's delay.
export function layoutVariables(theme: ThemeValues): CSSProperties {
  const light = theme.palette.mode === 'light';
  return {
    '--text-primary-color': theme.palette.text.primary,
    '--font-family': theme.typography.fontFamily,
    '--nav-selected-bg': alpha(theme.palette.primary.main, light ? 0.15 : 0.35),
    '--nav-selected-text': light ? '#1f1f1f' : '#ffffff',
    '--layout-bg': theme.palette.background.paper,
    '--nav-hover-bg': theme.palette.action.hover,
    '--nav-focus-bg': theme.palette.action.focus,
    '--nav-selected-focus-bg': alpha(
      theme.palette.primary.main,
      theme.palette.action.selectedOpacity + theme.palette.action.focusOpacity,
    ),
  } as CSSProperties;
}

const radius = (r: number | string) => (typeof r === 'number' ? `${r}px` : r);

// The palette's values that the hand-styled controls' static styles read (styles.css), set
// on the layout's root beside the layout's own.
export function paletteVariables(theme: ThemeValues): CSSProperties {
  const { primary, action, text } = theme.palette;
  return {
    '--pal-primary': primary.main,
    '--pal-primary-dark': primary.dark,
    '--pal-primary-contrast': primary.contrastText,
    '--pal-primary-hover': alpha(primary.main, action.hoverOpacity),
    '--pal-primary-border': alpha(primary.main, 0.5),
    '--pal-action-active': action.active,
    '--pal-action-hover': alpha(action.active, action.hoverOpacity),
    '--pal-action-disabled': action.disabled,
    '--pal-action-disabled-bg': action.disabledBackground,
    '--pal-radius': radius(theme.shape.borderRadius),
    '--pal-secondary': theme.palette.secondary.main,
    '--pal-error': theme.palette.error.main,
    '--pal-warning': theme.palette.warning.main,
    '--pal-info': theme.palette.info.main,
    '--pal-success': theme.palette.success.main,
    '--pal-text-primary': text.primary,
    '--pal-text-secondary': text.secondary,
    '--pal-text-disabled': text.disabled,
    '--pal-divider': theme.palette.divider,
    // The tints the home cards lay under and around their parts.
    '--pal-primary-a04': alpha(primary.main, 0.04),
    '--pal-primary-a05': alpha(primary.main, 0.05),
    '--pal-primary-a08': alpha(primary.main, 0.08),
    '--pal-primary-a10': alpha(primary.main, 0.1),
    '--pal-primary-a15': alpha(primary.main, 0.15),
    '--pal-primary-a30': alpha(primary.main, 0.3),
  } as CSSProperties;
}

// The theme's values for the page-wide baseline in styles.css: the component library's own
// baseline as plain rules written once, not global styles serialised in the first render.
export function baselineVariables(theme: ThemeValues): Record<string, string> {
  const body = theme.typography.body1;
  return {
    'color-scheme': theme.palette.mode,
    '--baseline-text': theme.palette.text.primary,
    '--baseline-bg': theme.palette.background.default,
    '--baseline-font': String(body.fontFamily ?? theme.typography.fontFamily),
    '--baseline-letter-spacing': body.letterSpacing === undefined ? 'normal' : String(body.letterSpacing),
    '--baseline-bold': String(theme.typography.fontWeightBold),
  };
}

let scopeSupport: boolean | undefined;
function supportsScope(): boolean {
  if (scopeSupport !== undefined) return scopeSupport;
  try {
    const el = document.createElement('style');
    el.textContent = '@scope (:root) { }';
    document.head.appendChild(el);
    scopeSupport = (el.sheet?.cssRules.length ?? 0) > 0;
    el.remove();
  } catch {
    scopeSupport = false;
  }
  return scopeSupport;
}

function themeStylesheet(mode: ThemeMode, userCss: string): string {
  const light = mode === 'light';
  return `${userCss}
*::-webkit-scrollbar { width: 8px; height: 8px; background: var(--scrollbar-bg); }
*::-webkit-scrollbar-thumb { background: var(--scrollbar-thumb); border-radius: 4px; }
*::-webkit-scrollbar-thumb:hover { background: ${light ? '#a1a1a1' : '#666666'}; }
body { font-family: ${fontFamily(undefined)}; background-color: var(--background-color); }
.MuiPaper-root { border-color: var(--window-border-color) !important; }
.MuiDialog-paper { background-color: ${light ? '#ffffff' : '#2E303D'} !important; }
* { outline: none !important; box-shadow: none !important; }
`;
}

export function useLayoutTheme(): AppTheme {
  const [mode, setMode] = useThemeMode();
  const { settings } = usePelmar();
  const themeMode = settings?.theme_mode;
  const setting = settings?.theme_setting ?? undefined;

  useEffect(() => {
    if (themeMode === 'light' || themeMode === 'dark') setMode(themeMode);
    if (themeMode !== 'system') return;
    const win = getCurrentWindow();
    let active = true;
    const first = setTimeout(() => {
      win.theme().then(
        (t) => active && t && setMode(t),
        (e) => console.error('Failed to get initial system theme:', e),
      );
    }, 0);
    const unlisten = win.onThemeChanged((t) => active && setMode(t));
    return () => {
      active = false;
      clearTimeout(first);
      unlisten.then((u) => u()).catch((e) => console.error('Failed to unlisten from theme changes:', e));
    };
  }, [themeMode, setMode]);

  useEffect(() => {
    if (!themeMode) return;
    const win = getCurrentWindow();
    if (themeMode === 'system') {
      win.setTheme(null).catch((e) => console.error('Failed to set window theme to follow system (setTheme(null)):', e));
    } else {
      win.setTheme(mode).catch((e) => console.error(`Failed to set window theme to ${mode}:`, e));
    }
  }, [themeMode, mode]);

  const theme = useMemo(() => buildAppTheme(mode, setting), [mode, setting]);

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute('data-css-injection-root', 'true');
    for (const [k, v] of Object.entries(cssVariables(mode, theme.palette.primary.main))) root.style.setProperty(k, v);
    let el = document.getElementById('pelmar-theme') as HTMLStyleElement | null;
    if (!el) {
      el = document.createElement('style');
      el.id = 'pelmar-theme';
      document.head.appendChild(el);
    }
    el.textContent = themeStylesheet(mode, wrapUserCss(setting?.css_injection ?? undefined, supportsScope()));
  }, [mode, theme, setting]);

  return theme;
}
