// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { diskLoaders, useDiskLocales } from '../test/locales';
import { changeLanguage, currentLanguage, namespaces, normalizeLanguage, setLocaleLoaders, switchLanguage, t } from './i18n';

describe('normalizeLanguage', () => {
  it.each([
    ['zh-TW', 'zhtw'],
    ['zh_CN', 'zh'],
    ['pt-BR', 'pt'],
    ['en-US', 'en'],
    ['fr-FR', 'zh'],
    ['', 'zh'],
    [undefined, 'zh'],
    ['JP', 'jp'],
    ['de', 'de'],
    ['ja-JP', 'zh'],
  ])('%s gives %s', (input, code) => expect(normalizeLanguage(input)).toBe(code));
});

describe('language switching', () => {
  beforeEach(() => localStorage.clear());

  it('a language whose files fail shows Chinese texts under its own code', async () => {
    useDiskLocales(namespaces.map((ns) => `de/${ns}`));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await changeLanguage('de');
    expect(currentLanguage()).toBe('de');
    expect(t('layout.components.navigation.tabs.home')).toBe('首页');
    expect(warn.mock.calls[0][0]).toMatch(
      /^Failed to load language de, fallback to zh, Error: Locale loader not found for language "de" section "layout"/,
    );
    expect(localStorage.getItem('pelmar-language')).toBe('de');
  });

  it('a key missing from English comes from Chinese; missing everywhere shows the key or the default', async () => {
    setLocaleLoaders({ ...diskLoaders(), 'en/home': async () => ({}) });
    await changeLanguage('zh');
    await changeLanguage('en');
    expect(t('layout.components.navigation.tabs.home')).toBe('Home');
    expect(t('home.components.traffic.metrics.uploadSpeed')).toBe('上传速度');
    expect(t('shared.feedback.notices.prefixedRaw', { prefix: 'A', message: '<b>' })).toBe('A: <b>');
    expect(t('no.such.key')).toBe('no.such.key');
    expect(t('no.such.key', { defaultValue: 'fallback' })).toBe('fallback');
  });

  it('switching to the current or an unsupported code changes nothing', async () => {
    useDiskLocales();
    await changeLanguage('en');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await switchLanguage('xx');
    expect(warn).toHaveBeenCalledWith('Unsupported language: xx');
    await switchLanguage('EN');
    expect(currentLanguage()).toBe('en');
    await switchLanguage('zh_CN');
    expect(currentLanguage()).toBe('zh');
  });
});
