// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { diskLoaders, useDiskLocales } from '../test/locales';
import { currentLanguage, setLocaleLoaders } from './i18n';
import { preload } from './preload';

beforeAll(() => useDiskLocales());
beforeEach(() => {
  localStorage.clear();
  useDiskLocales();
});

const env = (over: Partial<Parameters<typeof preload>[0]> = {}) => ({
  readSettings: async () => ({}),
  browserLanguage: 'fr-FR',
  windowThemeGlobal: undefined,
  prefersDark: false,
  ...over,
});

describe('start-up', () => {
  it('unreadable settings and no window hint follow the system scheme', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const r = await preload(env({ readSettings: () => Promise.reject(new Error('down')), prefersDark: true }));
    expect(r).toEqual({ settings: undefined, themeMode: 'dark' });
    expect(currentLanguage()).toBe('zh');
  });

  it.each([
    ['light', 'dark', true, 'light'],
    [undefined, 'dark', false, 'dark'],
    ['system', 'dark', false, 'light'],
    [undefined, 'purple', true, 'dark'],
  ] as const)('theme_mode %s with window hint %s (system dark: %s) starts %s', async (mode, hint, dark, expected) => {
    const r = await preload(
      env({ readSettings: async () => ({ theme_mode: mode }), windowThemeGlobal: hint, prefersDark: dark }),
    );
    expect(r.themeMode).toBe(expected);
  });

  it('a stored language wins; else the settings; else the browser, and the choice is stored', async () => {
    localStorage.setItem('pelmar-language', 'EN');
    await preload(env({ readSettings: async () => ({ language: 'zh' }) }));
    expect(currentLanguage()).toBe('en');
    localStorage.clear();
    await preload(env({ readSettings: async () => ({ language: 'zh_CN' }), browserLanguage: 'en-US' }));
    expect(currentLanguage()).toBe('zh');
    expect(localStorage.getItem('pelmar-language')).toBe('zh');
    localStorage.clear();
    await preload(env({ browserLanguage: 'en-US' }));
    expect(currentLanguage()).toBe('en');
    expect(localStorage.getItem('pelmar-language')).toBe('en');
  });

  it.each([
    ['the browser language', null, 'de-DE', 'de'],
    ['a stored language', 'ko', 'de-DE', 'ko'],
  ])('texts of %s load before the settings reply comes', async (_, stored, browser, likely) => {
    if (stored) localStorage.setItem('pelmar-language', stored);
    const asked: string[] = [];
    const disk = diskLoaders();
    setLocaleLoaders(Object.fromEntries(Object.entries(disk).map(([k, load]) => [k, () => (asked.push(k), load!())])));
    let answer!: (s: object) => void;
    const started = preload(env({ readSettings: () => new Promise((r) => (answer = r)), browserLanguage: browser }));
    await vi.waitFor(() => expect(asked).toContain(`${likely}/layout`));
    answer({ language: likely });
    await started;
    expect(currentLanguage()).toBe(likely);
  });

  it('settings naming another language than the likely one still decide it', async () => {
    await preload(env({ readSettings: async () => ({ language: 'ru' }), browserLanguage: 'es-ES' }));
    expect(currentLanguage()).toBe('ru');
  });
});
