// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { useDiskLocales } from '../../test/locales';
import { changeLanguage } from '../../services/i18n';
import { getNotices, resetNoticesForTest } from '../../services/notice';
import { ProfileViewer, type ProfileViewerHandle } from './ProfileViewer';
import { prfItem } from '../../test/records';

const switchOf = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

function mount(onChange = vi.fn()) {
  const ref = createRef<ProfileViewerHandle>();
  render(<ProfileViewer ref={ref} currentUid="u1" onChange={onChange} />);
  return { ref, onChange };
}

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});

beforeEach(() => {
  shell.resetShell();
  resetNoticesForTest();
});

afterEach(cleanup);

// Dialogs with MUI inputs render slowly on a loaded machine; the limit only guards against hangs.
describe('profile form', () => {
  it('keeps the two proxy switches exclusive and shows auto update on when unset', async () => {
    const { ref } = mount();
    act(() =>
      ref.current!.edit(
        prfItem({ uid: 'u2', type: 'remote', name: 'n', url: 'https://a.example/s', option: { with_proxy: true } }),
      ),
    );
    await screen.findByText('Edit Profile');
    expect(switchOf('Allow Auto Update').checked).toBe(true);
    fireEvent.click(switchOf('Use Ruruv Proxy'));
    expect([switchOf('Use System Proxy').checked, switchOf('Use Ruruv Proxy').checked]).toEqual([false, true]);
    fireEvent.click(switchOf('Use System Proxy'));
    expect([switchOf('Use System Proxy').checked, switchOf('Use Ruruv Proxy').checked]).toEqual([true, false]);
    fireEvent.click(switchOf('Use System Proxy'));
    expect([switchOf('Use System Proxy').checked, switchOf('Use Ruruv Proxy').checked]).toEqual([false, false]);
  });

  it('warns about a short update interval without blocking', async () => {
    const { ref } = mount();
    act(() => ref.current!.create());
    const interval = await screen.findByLabelText('Update Interval');
    fireEvent.change(interval, { target: { value: '60' } });
    expect(screen.getByText(/1440 minutes \(24 hours\) is recommended/)).toBeTruthy();
    fireEvent.change(interval, { target: { value: '1440' } });
    expect(screen.queryByText(/is recommended/)).toBeNull();
  });

  it('saves an edit of the current profile with its whole option and reports it as current', async () => {
    shell.commands.set('patch_profile', () => null);
    const { ref, onChange } = mount();
    const option = { with_proxy: false, self_proxy: false, merge: 'm1', script: 's1', update_interval: 720 };
    act(() =>
      ref.current!.edit(
        prfItem({ uid: 'u1', type: 'remote', name: 'Work', url: 'https://a.example/s', option, file: 'u1.yaml' }),
      ),
    );
    fireEvent.change(await screen.findByLabelText('Descriptions'), { target: { value: 'office' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(onChange).toHaveBeenCalledWith(true));
    expect(shell.calls).toEqual([
      {
        cmd: 'patch_profile',
        args: { index: 'u1', profile: { type: 'remote', name: 'Work', desc: 'office', url: 'https://a.example/s', option } },
      },
    ]);
  });

  it('keeps the dialog open with the reason when the URL is missing', async () => {
    const { ref, onChange } = mount();
    act(() => ref.current!.create());
    fireEvent.click(await screen.findByText('Save'));
    await waitFor(() => expect(getNotices()).toHaveLength(1));
    const n = getNotices()[0];
    expect(n.type).toBe('error');
    expect(n.content).toMatchObject({
      params: { prefixKey: 'profiles.modals.profileForm.errors.saveFailed', message: 'Enter a subscription URL' },
    });
    expect(screen.getByText('Create Profile')).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();
    expect(shell.calls).toEqual([]);
  });
});

// The form is cleared half a second after the dialog closes; on fake timers, so no test waits.
describe('clearing the form after a close', () => {
  const nameField = () => screen.getByLabelText('Name') as HTMLInputElement;
  const cancel = () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('never clears a dialog opened again before the clear was due', () => {
    const { ref } = mount();
    act(() => ref.current!.edit(prfItem({ uid: 'u2', type: 'local', name: 'First' })));
    cancel();
    act(() => ref.current!.edit(prfItem({ uid: 'u3', type: 'local', name: 'Second' })));
    act(() => vi.advanceTimersByTime(1000));
    expect(nameField().value).toBe('Second');
    // A new profile opened at once starts empty, not with the closed one's fields.
    cancel();
    act(() => ref.current!.create());
    expect(nameField().value).toBe('');
  });

  it('clears the form once the close has settled', () => {
    const { ref } = mount();
    act(() => ref.current!.edit(prfItem({ uid: 'u2', type: 'local', name: 'First' })));
    cancel();
    act(() => vi.advanceTimersByTime(1000));
    act(() => ref.current!.create());
    expect(nameField().value).toBe('');
  });

  it('drops the pending clear when unmounted', () => {
    const { ref } = mount();
    act(() => ref.current!.edit(prfItem({ uid: 'u2', type: 'local', name: 'First' })));
    const set = vi.spyOn(globalThis, 'setTimeout');
    const clear = vi.spyOn(globalThis, 'clearTimeout');
    cancel();
    const pending = set.mock.results[set.mock.calls.findIndex((c) => c[1] === 500)]?.value;
    expect(pending).toBeDefined();
    cleanup();
    expect(clear).toHaveBeenCalledWith(pending);
  });
});
