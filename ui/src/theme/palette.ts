import type { IPelmarTheme } from '../services/cmds';
import type { ThemeMode } from './mode';

type ColourField = Exclude<keyof IPelmarTheme, 'font_family' | 'css_injection'>;

export const defaultColours: Record<ThemeMode, Record<ColourField, string> & { background: string }> = {
  light: {
    primary_color: '#007AFF',
    secondary_color: '#FC9B76',
    primary_text: '#000000',
    secondary_text: '#3C3C4399',
    info_color: '#007AFF',
    error_color: '#FF3B30',
    warning_color: '#FF9500',
    success_color: '#06943D',
    background: '#F5F5F5',
  },
  dark: {
    primary_color: '#0A84FF',
    secondary_color: '#FF9F0A',
    primary_text: '#FFFFFF',
    secondary_text: '#EBEBF599',
    info_color: '#0A84FF',
    error_color: '#FF453A',
    warning_color: '#FF9F0A',
    success_color: '#30D158',
    background: '#2E303D',
  },
};

export const defaultFontFamily = [
  '-apple-system',
  'BlinkMacSystemFont',
  '"Microsoft YaHei UI"',
  '"Microsoft YaHei"',
  'Roboto',
  '"Helvetica Neue"',
  'Arial',
  'sans-serif',
  '"Apple Color Emoji"',
  '"twemoji mozilla"',
  // Linux's colour emoji (flags in node names); styles.css holds it to the emoji ranges.
  '"Noto Color Emoji"',
].join(', ');

export function colour(setting: IPelmarTheme | undefined, field: ColourField, mode: ThemeMode): string {
  const v = setting?.[field];
  return v ? v : defaultColours[mode][field];
}

export function fontFamily(setting: IPelmarTheme | undefined): string {
  return setting?.font_family ? `${setting.font_family}, ${defaultFontFamily}` : defaultFontFamily;
}

const UNSCOPABLE = [
  '@charset',
  '@import',
  '@namespace',
  '@font-face',
  '@keyframes',
  '@counter-style',
  '@page',
  '@property',
  '@font-feature-values',
  '@color-profile',
];

// The code editor's own lines and tokens stay out of reach of the user's CSS.
export const EDITOR_INTERNALS =
  '.monaco-editor .view-lines, .monaco-editor .view-line, .monaco-editor .margin, .monaco-editor .margin-view-overlays, .monaco-editor .view-overlays, .monaco-editor [class^="mtk"]';

export function wrapUserCss(css: string | undefined, scopeSupported: boolean): string {
  if (!css || css.trim() === '') return '';
  const lower = css.toLowerCase();
  if (!scopeSupported || UNSCOPABLE.some((a) => lower.includes(a))) return css;
  return `@scope ([data-css-injection-root]) to (${EDITOR_INTERNALS} > *) {\n${css}\n}`;
}

export function cssVariables(mode: ThemeMode, primary: string): Record<string, string> {
  const light = mode === 'light';
  return {
    '--divider-color': light ? 'rgba(0, 0, 0, 0.06)' : 'rgba(255, 255, 255, 0.06)',
    '--background-color': light ? '#ECECEC' : defaultColours.dark.background,
    '--selection-color': light ? '#f5f5f5' : '#3E3E3E',
    '--scroller-color': light ? '#90939980' : '#555555',
    '--primary-main': primary,
    '--background-color-alpha': alpha(primary, 0.1),
    '--window-border-color': light ? '#cccccc' : '#1E1E1E',
    '--scrollbar-bg': light ? '#f1f1f1' : '#2E303D',
    '--scrollbar-thumb': light ? '#c1c1c1' : '#555555',
  };
}

function alpha(hex: string, a: number): string {
  const m = /^#([0-9a-f]{6})/i.exec(hex);
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}
