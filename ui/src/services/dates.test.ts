import dayjs from 'dayjs';
import { describe, expect, it } from 'vitest';

import { setDateLanguage } from './dates';

describe('date language', () => {
  it('follows en, ru and zh, and keeps the last one for a language without date texts', () => {
    expect(setDateLanguage('ru')).toBe('ru');
    expect(setDateLanguage('de')).toBe('ru');
    expect(setDateLanguage('zh')).toBe('zh-cn');
    expect(dayjs(0).from(dayjs(3 * 60 * 60 * 1000))).toBe('3 小时前');
    expect(setDateLanguage(undefined)).toBe('zh-cn');
    expect(setDateLanguage('en')).toBe('en');
    expect(dayjs(0).from(dayjs(3 * 60 * 60 * 1000))).toBe('3 hours ago');
  });
});
