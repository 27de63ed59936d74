// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { useDiskLocales } from '../test/locales';
import { currentLanguage } from './i18n';
import { preload, startedSettingsRead } from './preload';

beforeAll(() => useDiskLocales());
beforeEach(() => localStorage.clear());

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

  it("the page's language starts the texts before the settings arrive; a stored language still wins", async () => {
    let answer: (v: object) => void = () => {};
    const settings = new Promise<object>((r) => (answer = r));
    const started = preload(env({ readSettings: () => settings, servedLanguage: 'de' }));
    await vi.waitFor(() => expect(currentLanguage()).toBe('de'));
    expect(localStorage.getItem('pelmar-language')).toBe('de');
    answer({ language: 'de', theme_mode: 'dark' });
    await expect(started).resolves.toEqual({ settings: { language: 'de', theme_mode: 'dark' }, themeMode: 'dark' });

    localStorage.setItem('pelmar-language', 'en');
    await preload(env({ readSettings: async () => ({ language: 'de' }), servedLanguage: 'de' }));
    expect(currentLanguage()).toBe('en');
  });

  it("takes the index page's early read, and asks on its own connection only when that is missing or failed", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const read = vi.fn(async () => ({ language: 'de' }));
    await expect(startedSettingsRead(Promise.resolve({ language: 'en' }), read)).resolves.toEqual({ language: 'en' });
    expect(read).not.toHaveBeenCalled();
    await expect(startedSettingsRead(Promise.reject(new Error('closed')), read)).resolves.toEqual({ language: 'de' });
    await expect(startedSettingsRead(undefined, read)).resolves.toEqual({ language: 'de' });
    expect(read).toHaveBeenCalledTimes(2);
  });
});
