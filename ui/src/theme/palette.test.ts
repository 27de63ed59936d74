import { describe, expect, it, vi } from 'vitest';

import { buildAppTheme } from './app-theme';
import { buildTheme } from './mui-theme';
import { baselineVariables, layoutVariables, paletteVariables } from './use-app-theme';
import { defaultFontFamily, wrapUserCss } from './palette';

describe('component theme', () => {
  it('an empty colour falls back to the default of the mode', () => {
    expect(buildTheme('light', { primary_color: '' }).palette.primary.main).toBe('#007AFF');
    expect(buildTheme('dark', { primary_color: '' }).palette.primary.main).toBe('#0A84FF');
    expect(buildTheme('dark', { primary_color: '#123456' }).palette.primary.main).toBe('#123456');
  });

  it('a user font comes first, then the default list', () => {
    expect(buildTheme('light', { font_family: 'Inter' }).typography.fontFamily).toBe(`Inter, ${defaultFontFamily}`);
    expect(buildTheme('light', undefined).typography.fontFamily).toBe(defaultFontFamily);
  });

  it('a colour the toolkit rejects gives the default theme', () => {
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...a: unknown[]) => errors.push(a);
    try {
      expect(buildTheme('light', { primary_color: 'not-a-colour' }).palette.primary.main).toBe('#007AFF');
    } finally {
      console.error = original;
    }
    expect(errors).toHaveLength(1);
  });
});

describe("the layout's variables", () => {
  it.each([
    [
      'light',
      undefined,
      'rgba(0, 122, 255, 0.15)',
      '#1f1f1f',
      '#000000',
      ['rgba(0, 0, 0, 0.04)', 'rgba(0, 0, 0, 0.12)'],
      'rgba(0, 122, 255, 0.2)',
    ],
    [
      'dark',
      undefined,
      'rgba(10, 132, 255, 0.35)',
      '#ffffff',
      '#FFFFFF',
      ['rgba(255, 255, 255, 0.08)', 'rgba(255, 255, 255, 0.12)'],
      'rgba(10, 132, 255, 0.28)',
    ],
    [
      'light',
      { primary_color: 'rgb(16, 32, 48)', primary_text: '#222222' },
      'rgba(16, 32, 48, 0.15)',
      '#1f1f1f',
      '#222222',
      ['rgba(0, 0, 0, 0.04)', 'rgba(0, 0, 0, 0.12)'],
      'rgba(16, 32, 48, 0.2)',
    ],
  ] as const)('%s with %j', (mode, setting, selectedBg, selectedText, text, [hover, focus], selectedFocus) => {
    expect(layoutVariables(buildTheme(mode, setting))).toEqual({
      '--text-primary-color': text,
      '--font-family': defaultFontFamily,
      '--nav-selected-bg': selectedBg,
      '--nav-selected-text': selectedText,
      '--nav-hover-bg': hover,
      '--nav-focus-bg': focus,
      '--nav-selected-focus-bg': selectedFocus,
      // The layout's surface is the mode's page colour.
      '--layout-bg': buildTheme(mode, undefined).palette.background.default,
    });
  });

  it("carries the user's font", () => {
    expect(layoutVariables(buildTheme('light', { font_family: 'Inter' }))).toMatchObject({
      '--font-family': `Inter, ${defaultFontFamily}`,
    });
  });

  it("gives the page's baseline the mode, the text and page colours and the body font", () => {
    expect(baselineVariables(buildTheme('dark', { primary_text: '#eeeeee', font_family: 'Inter' }))).toEqual({
      'color-scheme': 'dark',
      '--baseline-text': '#eeeeee',
      '--baseline-bg': buildTheme('dark', undefined).palette.background.default,
      '--baseline-font': `Inter, ${defaultFontFamily}`,
      '--baseline-letter-spacing': 'normal',
      '--baseline-bold': '700',
    });
  });
});

describe("the hand-styled controls' variables", () => {
  it.each([
    [
      'light',
      undefined,
      '#007AFF',
      'rgba(0, 122, 255, 0.04)',
      'rgba(0, 122, 255, 0.5)',
      '#fff',
      'rgba(0, 0, 0, 0.54)',
      'rgba(0, 0, 0, 0.04)',
    ],
    [
      'dark',
      undefined,
      '#0A84FF',
      'rgba(10, 132, 255, 0.08)',
      'rgba(10, 132, 255, 0.5)',
      '#fff',
      '#fff',
      'rgba(255, 255, 255, 0.08)',
    ],
    // A light primary takes dark text, as the library's contrast rule gives it.
    [
      'light',
      { primary_color: '#FFEB3B' },
      '#FFEB3B',
      'rgba(255, 235, 59, 0.04)',
      'rgba(255, 235, 59, 0.5)',
      'rgba(0, 0, 0, 0.87)',
      'rgba(0, 0, 0, 0.54)',
      'rgba(0, 0, 0, 0.04)',
    ],
  ] as const)('%s with %j', (mode, setting, primary, hover, border, contrast, active, activeHover) => {
    const theme = buildTheme(mode, setting);
    expect(paletteVariables(theme)).toMatchObject({
      '--pal-primary': primary,
      '--pal-primary-dark': theme.palette.primary.dark,
      '--pal-primary-contrast': contrast,
      '--pal-primary-hover': hover,
      '--pal-primary-border': border,
      '--pal-action-active': active,
      '--pal-action-hover': activeHover,
      '--pal-action-disabled': theme.palette.action.disabled,
      '--pal-action-disabled-bg': theme.palette.action.disabledBackground,
      '--pal-radius': '4px',
    });
  });
});

// The first page draws from its own theme, the other views from the library's: they must agree.
describe("the first page's theme against the library's", () => {
  it.each([
    ['light', undefined],
    ['dark', undefined],
    ['dark', { primary_color: '#123456', secondary_text: '#abcdef', success_color: 'rgb(1, 2, 3)', font_family: 'Inter' }],
    ['light', { primary_color: 'not-a-colour', font_family: 'Inter' }],
  ] as const)('%s with %j', (mode, setting) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const mine = buildAppTheme(mode, setting);
    const theirs = buildTheme(mode, setting);
    // Each value the first page reads, as the library gives it.
    const project = (from: object, like: object): unknown =>
      Object.fromEntries(
        Object.entries(like).map(([k, v]) => {
          const there = (from as Record<string, unknown>)[k];
          return [k, v && typeof v === 'object' ? project(there as object, v as object) : there];
        }),
      );
    expect(mine.palette).toEqual(project(theirs.palette, mine.palette));
    expect(mine.typography).toEqual(project(theirs.typography, mine.typography));
    expect(mine.shape).toEqual(theirs.shape);
    expect(paletteVariables(mine)).toEqual(paletteVariables(theirs));
    expect(layoutVariables(mine)).toEqual(layoutVariables(theirs));
    expect(baselineVariables(mine)).toEqual(baselineVariables(theirs));
    vi.restoreAllMocks();
  });
});

describe('user CSS', () => {
  it.each([
    ['   ', true, ''],
    ['.the-menu { color: red }', false, '.the-menu { color: red }'],
    ['@IMPORT url(x.css);', true, '@IMPORT url(x.css);'],
  ])('%j (scope support %s)', (css, scoped, expected) => expect(wrapUserCss(css, scoped)).toBe(expected));

  it('an ordinary rule is scoped to the interface, stopping at the editor lines', () => {
    const out = wrapUserCss('.the-menu { color: red }', true);
    expect(out.startsWith('@scope ([data-css-injection-root]) to (')).toBe(true);
    expect(out).toContain('.monaco-editor .view-line');
    expect(out.endsWith(' > *) {\n.the-menu { color: red }\n}')).toBe(true);
  });
});
