// @vitest-environment jsdom
import { act, cleanup, render, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { useDiskLocales } from '../../test/locales';
import { changeLanguage } from '../../services/i18n';
import { getNotices, resetNoticesForTest } from '../../services/notice';
import { useEditorDoc } from './editor-doc';
import { EnhanceOrderNotice, orderSegments } from './EnhanceOrderNotice';

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});
beforeEach(resetNoticesForTest);
afterEach(cleanup);

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

describe('editor document', () => {
  it('loads on opening, tracks edits against the saved text and treats null as empty', async () => {
    let next: string | null = 'a: 1\n';
    const view = renderHook(({ open }) => useEditorDoc(open, async () => next), { initialProps: { open: true } });
    await waitFor(() => expect(view.result.current.loading).toBe(false));
    expect([view.result.current.value, view.result.current.dirty]).toEqual(['a: 1\n', false]);
    act(() => view.result.current.setValue('a: 2\n'));
    expect(view.result.current.dirty).toBe(true);
    act(() => view.result.current.markSaved('a: 2\n'));
    expect(view.result.current.dirty).toBe(false);
    next = null;
    await act(() => view.result.current.reload());
    expect([view.result.current.value, view.result.current.savedValue]).toEqual(['', '']);
  });

  it('drops a load that finishes after the editor was closed and reopened', async () => {
    const loads = [deferred<string>(), deferred<string>()];
    let n = 0;
    const view = renderHook(({ open }) => useEditorDoc(open, () => loads[n++].promise), { initialProps: { open: true } });
    view.rerender({ open: false });
    view.rerender({ open: true });
    await act(async () => loads[1].resolve('fresh'));
    await act(async () => loads[0].resolve('stale'));
    expect(view.result.current.value).toBe('fresh');
    expect(view.result.current.loading).toBe(false);
  });

  it('shows a failed load as a notice and leaves the text empty', async () => {
    const view = renderHook(() =>
      useEditorDoc(true, async () => Promise.reject({ code: 'PROFILE_READ_FAILED', detail: 'gone' })),
    );
    await waitFor(() => expect(view.result.current.loading).toBe(false));
    expect(view.result.current.value).toBe('');
    expect(getNotices().map((x) => x.code)).toEqual(['PROFILE_READ_FAILED']);
  });
});

describe('enhancement order notice', () => {
  it('splits the order text at its stage marks', () => {
    expect(orderSegments('A → <x>B</x> → <y>C</y>!')).toEqual([
      { text: 'A → ' },
      { text: 'B', stage: 'x' },
      { text: ' → ' },
      { text: 'C', stage: 'y' },
      { text: '!' },
    ]);
  });

  it('names the stage, hides the marks and stresses only the current stage', () => {
    const view = render(<EnhanceOrderNotice stage="profileMerge" />);
    const text = view.getByTestId('enhance-order').textContent!;
    expect(text).toContain('Applies only to this profile, after the global config and global script.');
    expect(text).not.toContain('<');
    expect([...view.container.querySelectorAll('[data-current-stage]')].map((e) => e.textContent)).toEqual([
      'Profile extend config',
    ]);
  });
});
