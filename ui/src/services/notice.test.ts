import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { useDiskLocales } from '../test/locales';
import { composeNotice, renderNoticeText } from './failure';
import { changeLanguage, supportedLanguages, t } from './i18n';
import { dismissNotice, getNotices, pushNotice, resetNoticesForTest, showSidecarFailure } from './notice';

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});

function shown(): string[] {
  return getNotices().map((n) => (n.content.kind === 'key' ? renderNoticeText(n.content, t) : String(n.content.message)));
}

describe('notice texts', () => {
  beforeEach(() => resetNoticesForTest());

  it.each([
    [
      'a coded failure as message, with detail',
      [{ code: 'PROFILE_IMPORT_FAILED', detail: ' 404 at host ' }],
      'Failed to import profile: 404 at host',
    ],
    ['a coded failure with a blank detail', [{ code: 'PROFILE_IMPORT_FAILED', detail: '   ' }], 'Failed to import profile'],
    ['a code missing from the table', [{ code: 'NEW_CODE', detail: 'disk full' }], 'The operation failed: disk full'],
    ['a plain text with an error as detail', ['Saving failed', new Error('boom')], 'Saving failed: boom'],
    [
      'a key with a coded raw failure',
      ['profiles.page.feedback.errors.updateFailed', { code: 'PROFILE_UPDATE_FAILED', detail: 'timeout' }],
      'Failed to update profile: timeout',
    ],
    [
      'a key record with parameters',
      [{ key: 'settings.modals.ruruvPort.messages.automaticFallback', params: { oldPort: '7897', newPort: '7898' } }],
      'Port 7897 was in use, so this session runs on 7898. Your setting is unchanged and 7897 is retried on the next start.',
    ],
    [
      "the DNS check's failure",
      ['settings.modals.dns.messages.configError', 'Invalid configuration'],
      'DNS configuration error: Invalid configuration',
    ],
    [
      'a failure text that ends its own sentence',
      ['shared.feedback.validation.config.failed', 'bad filter'],
      'Subscription configuration validation failed. Please check the subscription configuration file; modifications have been rolled back. bad filter',
    ],
    ['a plain text that ends its own sentence', ['Saving failed.', new Error('boom')], 'Saving failed. boom'],
    ['a bare text', ['just words'], 'just words'],
    ['a rejection text passed as message', [{ reason: 'x' }], '{"reason":"x"}'],
  ])('%s', (_, [message, ...extras], expected) => {
    pushNotice.error(message, ...extras);
    expect(shown()).toEqual([expected]);
  });

  describe.each(supportedLanguages)('in %s', (lang) => {
    afterEach(() => changeLanguage('en'));

    it('a failure text and its detail read as two parts, with one separator', async () => {
      await changeLanguage(lang);
      for (const key of ['settings.feedback.errors.ruruv.startFailed', 'settings.modals.dns.messages.configError']) {
        resetNoticesForTest();
        pushNotice.error(key, 'exit status 1');
        const prefix = t(key);
        const [text] = shown();
        expect(text.startsWith(prefix) && text.endsWith('exit status 1'), text).toBe(true);
        expect(text.slice(prefix.length, -'exit status 1'.length).trim(), text).toMatch(/^[:：]$/);
      }
    });
  });

  describe.each(supportedLanguages)('in %s', (lang) => {
    afterEach(() => changeLanguage('en'));

    it("a system-proxy write the desktop refused shows the store's cause and names no other system", async () => {
      await changeLanguage(lang);
      resetNoticesForTest();
      const detail = "the desktop's proxy settings could not be written: there is no session bus";
      pushNotice.error({ code: 'ZUZUDODU_SYSTEM_CALL_FAILED', detail });
      const [text] = shown();
      expect(text.startsWith(t('settings.feedback.errors.zuzudodu.systemCallFailed')), text).toBe(true);
      expect(text.endsWith(detail), text).toBe(true);
      expect(text, text).not.toMatch(/Windows|macOS/);
    });
  });

  it('cuts a long text to 500 characters, drops the trailing blank and adds an ellipsis', () => {
    const detail = `${'x'.repeat(499)} ${'y'.repeat(100)}`;
    pushNotice.error(new Error(detail));
    expect(shown()).toEqual([`${'x'.repeat(499)}…`]);
    // The prefixed form cuts the detail first, then the whole text.
    resetNoticesForTest();
    pushNotice.error({ code: 'PROFILE_READ_FAILED', detail: '😀'.repeat(600) });
    const [text] = shown();
    expect(Array.from(text)).toHaveLength(501);
    expect(text.startsWith('Failed to read profile: 😀')).toBe(true);
    expect(text.endsWith('😀…')).toBe(true);
  });

  it('finds duration, parameters and raw failure among the extras in any order', () => {
    const c = composeNotice('shared.feedback.notices.raw', [{ message: 'hi' }, 1234, new Error('e'), 99]);
    expect(c.duration).toBe(1234);
    expect(c.content).toEqual({
      kind: 'key',
      key: 'shared.feedback.notices.prefixedRaw',
      params: { message: 'e', prefixKey: 'shared.feedback.notices.raw' },
    });
  });
});

describe('notice queue', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetNoticesForTest();
  });
  afterEach(() => vi.useRealTimers());

  it('a second notice with the same code replaces the first; uncoded ones stack', () => {
    pushNotice.error({ code: 'CORE_START_FAILED', detail: 'first' });
    pushNotice.error('plain one');
    pushNotice.error({ code: 'CORE_START_FAILED', detail: 'second' });
    pushNotice.error('plain two');
    expect(shown()).toEqual(['plain one', 'Failed to start the core: second', 'plain two']);
  });

  it('closes by the default duration of its type, or never with 0', () => {
    pushNotice.success('done');
    pushNotice.error('sticky', 0);
    pushNotice.error('eight');
    vi.advanceTimersByTime(2999);
    expect(shown()).toEqual(['done', 'sticky', 'eight']);
    vi.advanceTimersByTime(1);
    expect(shown()).toEqual(['sticky', 'eight']);
    vi.advanceTimersByTime(5000);
    expect(shown()).toEqual(['sticky']);
    vi.advanceTimersByTime(60_000);
    dismissNotice(getNotices()[0].id);
    expect(shown()).toEqual([]);
  });

  it('privilege and sidecar codes show nothing but still take an id', () => {
    const a = pushNotice.error({ code: 'ZUZUDODU_PRIVILEGE_REQUIRED', detail: 'x' });
    const b = pushNotice.error('message', { code: 'ZUZUDODU_SIDECAR_WHILE_SERVICE_READY', detail: 'x' });
    const c = pushNotice.error('k.k', { f: { code: 'SERVICE_SIDECAR_FAILED', detail: 'x' } });
    const d = pushNotice.info('visible');
    expect([a, b, c, d]).toEqual([0, 1, 2, 3]);
    expect(shown()).toEqual(['visible']);
  });

  it('shows a sidecar failure once per newer revision and clears it with a null detail', () => {
    showSidecarFailure({ revision: 1, detail: 'crashed' });
    showSidecarFailure({ revision: 1, detail: 'again' });
    expect(shown()).toEqual(['crashed']);
    showSidecarFailure({ revision: 2, detail: 'crashed twice' });
    expect(shown()).toEqual(['crashed twice']);
    expect(getNotices()[0].duration).toBe(0);
    showSidecarFailure({ revision: 3, detail: null });
    expect(shown()).toEqual([]);
  });
});
