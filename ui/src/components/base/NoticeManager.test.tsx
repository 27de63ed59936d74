// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { changeLanguage } from '../../services/i18n';
import { getNotices, pushNotice, resetNoticesForTest } from '../../services/notice';
import { SERVICE_PERMISSIONS_DOC_URL } from '../../services/open-url';
import { useDiskLocales } from '../../test/locales';
import { coreAlreadyRunning, NoticeManager } from './NoticeManager';

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});
beforeEach(() => {
  resetNoticesForTest();
  shell.resetShell();
});
afterEach(cleanup);

const RUNNING = 'Service core rejected: process pelmar-mihomo-alpha.exe (PID 4242) is still running; refusing a second core ';

describe('core already running', () => {
  it.each([
    ['process pelmar-mihomo (PID 12) is still running; refusing a second core', { pid: '12', serviceRejected: false }],
    [
      'start: process pelmar-mihomo-al remains after IPC failure, state unknown; refusing a second core',
      { pid: undefined, serviceRejected: false },
    ],
    [RUNNING, { pid: '4242', serviceRejected: true }],
    ['process pelmar-mihomo (PID 12) is still running', null],
    ['process other-core (PID 12) is still running; refusing a second core', null],
    ['process pelmar-mihomo (PID 12) is still running; refusing a second core, retrying', null],
  ])('%j', (text, expected) => {
    expect(coreAlreadyRunning(text)).toEqual(expected);
  });

  it('explains itself, links the repair page and keeps the whole message under details', async () => {
    shell.commands.set('plugin:opener|open_url', () => null);
    const view = render(<NoticeManager />);
    act(() => void pushNotice.error(RUNNING));
    const toast = view.container.querySelector('[data-notice-kind="core-already-running"]')!;
    expect(toast.textContent).toContain('The service could not confirm that the core files and folders are safe');
    expect(toast.textContent).toContain('Cannot start the core: a core process is already running.');
    expect(toast.textContent).toContain('PID 4242');
    expect(toast.querySelector('details summary')!.textContent).toBe('Error details');
    expect(toast.querySelector('details')!.textContent).toContain(RUNNING.trim());
    fireEvent.click(view.getByText('View repair instructions'));
    await act(async () => {});
    expect(shell.calls).toContainEqual({ cmd: 'plugin:opener|open_url', args: { url: SERVICE_PERMISSIONS_DOC_URL } });
  });
});

describe('NoticeManager', () => {
  it('an unknown position puts the toasts at the top right', () => {
    const view = render(<NoticeManager position="middle" />);
    const box = view.getByTestId('notices');
    expect(box.style.top || getComputedStyle(box).top).toBe('20px');
    expect(getComputedStyle(box).right).toBe('20px');
  });

  it('the permission fallback shows the fixed reason with the repair link; the close button dismisses', () => {
    const view = render(<NoticeManager />);
    act(
      () =>
        void pushNotice.warning('settings.feedback.notifications.ruruvService.permissionFallback', { reason: 'raw reason' }, 0),
    );
    const alert = view.getByRole('alert');
    expect(alert.textContent).toMatch(/^The service could not confirm .* Switched to normal mode \(Sidecar\)/);
    expect(alert.textContent).not.toContain('raw reason');
    expect(view.getByText('View repair instructions')).toBeTruthy();
    fireEvent.click(view.getByLabelText('close'));
    expect(getNotices()).toHaveLength(0);
  });

  it('a right click copies the plain text and confirms for a second', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.assign(navigator, { clipboard: { writeText } });
    const view = render(<NoticeManager />);
    act(() => void pushNotice.error('Saving failed', new Error('x'.repeat(600))));
    fireEvent.contextMenu(view.getByRole('alert'));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith('x'.repeat(600));
    const copied = getNotices().at(-1)!;
    expect(copied).toMatchObject({ type: 'success', duration: 1000 });
  });
});
