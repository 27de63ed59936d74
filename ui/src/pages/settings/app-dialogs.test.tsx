// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createRef, useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));
vi.mock('../../components/update/update-progress', () => ({ useUpdateProgress: () => useState(false) }));

import * as shell from '../../test/fake-shell';
import { useDiskLocales } from '../../test/locales';
import { SETTINGS_KEY } from '../../providers/settings';
import type { IPelmar } from '../../services/cmds';
import { changeLanguage } from '../../services/i18n';
import { getNotices, resetNoticesForTest } from '../../services/notice';
import { UPDATE_QUERY_KEY } from '../../services/update-check';
import { type DialogHandle as Opener } from './frame';
import { HotkeyDialog } from './HotkeyDialog';
import { WebDavDialog } from './WebDavDialog';
import { UpdateDialog, type UpdateDialogHandle } from '../../components/update/UpdateDialog';

let settings: IPelmar;
const callsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const noticeKeys = () => getNotices().map((n) => (n.content.kind === 'key' ? n.content.key : ''));

function mount(ui: React.ReactNode, seed?: (c: QueryClient) => void) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  client.setQueryData(SETTINGS_KEY, settings);
  seed?.(client);
  return render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);
}

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});

beforeEach(() => {
  shell.resetShell();
  resetNoticesForTest();
  settings = { hotkeys: ['open_or_close_dashboard,CTRL+PLUS', 'ruruv_mode_rule,ALT+R'] } as IPelmar;
  shell.commands.set('get_pelmar_config', () => structuredClone(settings));
  shell.commands.set('patch_pelmar_config', (a) => void Object.assign(settings, a.payload));
});
afterEach(cleanup);

describe('hotkey dialog', () => {
  it('records keys in the order pressed, clears a function and stores the list in one patch', async () => {
    const ref = createRef<Opener>();
    mount(<HotkeyDialog ref={ref} />);
    act(() => ref.current!.open());
    const tun = await screen.findByRole('textbox', { name: 'Enable/Disable Tun Mode' });
    // The stored plus key reads as "+" between the boxed keys.
    expect(screen.getByRole('textbox', { name: 'Open/Close Dashboard' }).textContent).toBe('CTRL++');

    fireEvent.keyDown(tun, { code: 'ControlLeft' });
    fireEvent.keyDown(tun, { code: 'ShiftRight' });
    fireEvent.keyDown(tun, { code: 'KeyK' });
    expect(tun.textContent).toBe('CTRL+SHIFT+K');
    fireEvent.keyUp(tun, { code: 'KeyK' });
    fireEvent.keyUp(tun, { code: 'ShiftRight' });
    fireEvent.keyUp(tun, { code: 'ControlLeft' });
    expect(tun.textContent).toBe('CTRL+SHIFT+K');

    const rule = screen.getByRole('textbox', { name: 'Rule Mode' });
    fireEvent.click(within(rule.parentElement!).getByRole('button', { name: 'Delete' }));
    expect(rule.textContent).toBe('');

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(callsOf('patch_pelmar_config')).toHaveLength(1));
    expect(callsOf('patch_pelmar_config')[0]).toEqual({
      payload: { hotkeys: ['open_or_close_dashboard,CTRL+PLUS', 'toggle_tun_mode,CTRL+SHIFT+K'], enable_global_hotkey: true },
    });
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Enable/Disable Tun Mode' })).toBeNull());
  });

  it('keeps the dialog and its copy when storing fails', async () => {
    shell.commands.set('patch_pelmar_config', () => {
      throw { detail: 'disk full' };
    });
    const ref = createRef<Opener>();
    mount(<HotkeyDialog ref={ref} />);
    act(() => ref.current!.open());
    const tun = await screen.findByRole('textbox', { name: 'Enable/Disable Tun Mode' });
    fireEvent.keyDown(tun, { code: 'F5' });
    fireEvent.keyUp(tun, { code: 'F5' });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(getNotices().some((n) => n.type === 'error')).toBe(true));
    expect(screen.getByRole('textbox', { name: 'Enable/Disable Tun Mode' }).textContent).toBe('F5');
  });
});

describe('update dialog', () => {
  const offer = (body: string | null) => ({
    rid: 7,
    currentVersion: '2.6.0',
    version: '2.6.1',
    body,
    rawJson: {},
    available: true,
  });
  const open = async (body: string | null, title = 'New Version v2.6.1') => {
    const ref = createRef<UpdateDialogHandle>();
    mount(<UpdateDialog ref={ref} />, (c) => c.setQueryData(UPDATE_QUERY_KEY, offer(body)));
    act(() => ref.current!.open());
    await screen.findByText(title);
  };

  it('shows the download progress and restarts once installed', async () => {
    let finish!: (v: string) => void;
    shell.commands.set('install_update', (a) => {
      const id = (a.onEvent as { id: number }).id;
      shell.sendToChannel(id, { event: 'Started', data: { contentLength: 200 } });
      shell.sendToChannel(id, { event: 'Progress', data: { chunkLength: 50 } });
      return new Promise((r) => (finish = r));
    });
    shell.commands.set('restart_app', () => null);
    await open('fixes');
    expect(screen.getByText('A new version is available')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    const bar = await screen.findByTestId('update-progress');
    await waitFor(() => expect(bar.getAttribute('aria-valuenow')).toBe('25'));
    // A second press while downloading starts nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(callsOf('install_update')).toEqual([{ version: '2.6.1', onEvent: expect.anything() }]);
    await act(async () => finish('installed'));
    await waitFor(() => expect(callsOf('restart_app')).toHaveLength(1));
    expect(screen.queryByTestId('update-progress')).toBeNull();
  });

  it('refuses a breaking release and does nothing without notes', async () => {
    await open('Big BREAK CHANGE ahead');
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(noticeKeys()).toContain('settings.modals.update.messages.breakChange');
    cleanup();
    await open(null);
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(callsOf('install_update')).toEqual([]);
  });

  it('closes with the latest-version notice when the offer went away meanwhile, and cancels a download', async () => {
    shell.commands.set('install_update', () => 'update_changed');
    shell.commands.set('plugin:updater|check', () => null);
    await open('fixes');
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(screen.queryByText('New Version v2.6.1')).toBeNull());
    expect(noticeKeys()).toContain('settings.components.pelmar.advanced.messages.latestVersion');

    cleanup();
    shell.commands.set('install_update', () => new Promise(() => {}));
    shell.commands.set('cancel_update_download', () => null);
    await open('fixes');
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await screen.findByTestId('update-progress');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(callsOf('cancel_update_download')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByText('New Version v2.6.1')).toBeNull());
  });

  it('shows the notes with their alerts in Chinese', async () => {
    await changeLanguage('zh');
    try {
      await open('## 修复\n> [!warning]\n> 先备份', '新版本 v2.6.1');
      const notes = await screen.findByTestId('release-notes');
      const alert = notes.querySelector('blockquote.markdown-alert-warning')!;
      expect(alert.querySelector('.markdown-alert-title')!.textContent).toBe('警告');
      expect(alert.textContent).not.toContain('[!warning]');
    } finally {
      await changeLanguage('en');
    }
  });
});

describe('WebDAV dialog', () => {
  const show = () => {
    const onClose = vi.fn();
    const onSaved = vi.fn();
    function Harness() {
      const [busy, setBusy] = useState(false);
      return (
        <WebDavDialog
          open
          busy={busy}
          setBusy={setBusy}
          stored={{ url: '', username: '', password: '' }}
          signature={null}
          onSaved={onSaved}
          onShowHistory={() => {}}
          onClose={onClose}
        />
      );
    }
    mount(<Harness />);
    fireEvent.change(screen.getByLabelText('WebDAV Server URL'), { target: { value: ' http://dav.test/remote ' } });
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: 'alice' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    return { onClose, onSaved };
  };

  it('names its fields by their labels and closes once the settings are saved', async () => {
    shell.commands.set('save_webdav_config', () => null);
    shell.commands.set('list_webdav_backup', () => []);
    const { onClose, onSaved } = show();
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onSaved).toHaveBeenCalledWith({ url: 'http://dav.test/remote', username: 'alice', password: 'pw' });
    expect(callsOf('save_webdav_config')).toEqual([{ url: 'http://dav.test/remote', username: 'alice', password: 'pw' }]);
    expect(noticeKeys()).toContain('settings.modals.backup.messages.webdavConfigSaved');
  });

  it('stays open when the save fails', async () => {
    shell.commands.set('save_webdav_config', () => {
      throw { code: 'X', detail: 'disk full' };
    });
    const { onClose } = show();
    await waitFor(() => expect(noticeKeys()).toContain('settings.modals.backup.messages.webdavConfigSaveFailed'));
    expect(onClose).not.toHaveBeenCalled();
  });
});
