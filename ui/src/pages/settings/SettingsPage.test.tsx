// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { useDiskLocales } from '../../test/locales';
import { ServicePrompts } from '../../components/service/ServicePrompts';
import { AppDataProvider } from '../../providers/app-data';
import { AppStoreProvider } from '../../providers/app-store';
import type { IPelmar, RunStateView } from '../../services/cmds';
import { changeLanguage } from '../../services/i18n';
import { getNotices, pushNotice, resetNoticesForTest } from '../../services/notice';
import { clearPrivilegePrompt } from '../../services/privilege-prompt';
import { notRunningState } from '../../providers/core-hooks';
import { createSystemProxyToggle } from './system-hooks';
import SettingsPage from './SettingsPage';

let settings: IPelmar;
let runState: RunStateView;
const callsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const noticeKeys = () =>
  getNotices().map((n) => (n.content.kind === 'key' ? String(n.content.params?.prefixKey ?? n.content.key) : ''));

function mount() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <AppStoreProvider>
        <AppDataProvider>
          <SettingsPage />
          <ServicePrompts />
        </AppDataProvider>
      </AppStoreProvider>
    </QueryClientProvider>,
  );
}

const switchOf = (target: string) =>
  document.querySelector(`[data-setting-target="${target}"]`)!.querySelector<HTMLInputElement>('input[type="checkbox"]')!;

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  shell.resetShell();
  resetNoticesForTest();
  clearPrivilegePrompt();
  settings = { enable_system_proxy: false, enable_tun_mode: false };
  runState = { ...notRunningState, mode: 'Sidecar', service: 'notInstalled' };
  shell.commands.set('get_pelmar_config', () => structuredClone(settings));
  shell.commands.set('patch_pelmar_config', (a) => {
    Object.assign(settings, a.payload);
    return null;
  });
  shell.commands.set('get_runtime_state', () => ({ ...runState }));
  shell.commands.set('get_pending_failures', () => []);
  shell.commands.set('get_sidecar_failure', () => ({ revision: 0, detail: null }));
  shell.commands.set('get_sys_proxy', () => ({ enable: false, server: '' }));
  shell.commands.set('get_auto_proxy', () => ({ enable: false, url: '' }));
  shell.commands.set('get_embedded_server_port', () => 33331);
  shell.commands.set('get_runtime_config', () => ({ 'mixed-port': 7897 }));
  shell.commands.set('get_ruruv_info', () => ({ mixed_port: 7897 }));
  shell.commands.set('plugin:mihomo|get_base_config', () => ({ mixedPort: 7897 }));
  shell.commands.set('get_system_hostname', () => 'box');
  shell.commands.set('get_network_interfaces_info', () => [{ name: 'eth0', addr: [{ V4: { ip: '10.1.2.3' } }] }]);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('system-proxy toggle', () => {
  function harness(patchResults: (() => Promise<unknown>)[]) {
    let cached: IPelmar = { enable_system_proxy: false };
    const patches: boolean[] = [];
    const toggle = createSystemProxyToggle({
      read: () => cached,
      write: (v) => (cached = { ...cached, enable_system_proxy: v }),
      patch: (v) => {
        patches.push(v);
        return patchResults.shift()!();
      },
      closeConnections: async () => {},
      rereadSettings: async () => {},
      rereadOs: async () => {},
      clearOs: () => {},
    });
    return { toggle, patches, cached: () => cached };
  }

  it('sends the first click and then only the last one of a burst', async () => {
    let release!: () => void;
    const h = harness([() => new Promise<void>((r) => (release = r)), async () => {}]);
    const first = h.toggle(true);
    await h.toggle(false);
    await h.toggle(true);
    release();
    await first;
    expect(h.patches).toEqual([true, true]);
    expect(h.cached().enable_system_proxy).toBe(true);
  });

  it('puts the last applied value back and drops the pending request when a patch fails', async () => {
    let fail!: (e: unknown) => void;
    const h = harness([() => new Promise((_, r) => (fail = r))]);
    const first = h.toggle(true);
    void h.toggle(false);
    fail(new Error('refused'));
    await expect(first).rejects.toThrow('refused');
    expect(h.patches).toEqual([true]);
    expect(h.cached().enable_system_proxy).toBe(false);
  });
});

describe('settings page', () => {
  it('refuses the system proxy while the core is not running', async () => {
    runState = { ...runState, mode: 'NotRunning' };
    mount();
    await waitFor(() => expect(callsOf('get_runtime_state').length).toBeGreaterThan(0));
    await act(async () => {});
    fireEvent.click(switchOf('settings.sections.system.toggles.systemProxy'));
    await waitFor(() => expect(noticeKeys()).toContain('settings.feedback.errors.zuzudodu.coreNotReady'));
    await waitFor(() => expect(switchOf('settings.sections.system.toggles.systemProxy').checked).toBe(false));
    expect(callsOf('patch_pelmar_config')).toEqual([]);
  });

  it('TUN without the service asks for it, installs, restarts and turns TUN on', async () => {
    shell.commands.set('install_service', () => {
      runState = { ...runState, serviceUsable: true, tunCapable: true };
      return { status: 'installed' };
    });
    shell.commands.set('restart_core', () => {
      runState = { ...runState, mode: 'Service' };
      return null;
    });
    mount();
    await waitFor(() => expect(callsOf('get_runtime_state').length).toBeGreaterThan(0));
    expect(screen.getByTestId('tun-unavailable')).toBeTruthy();
    fireEvent.click(switchOf('settings.sections.system.toggles.tunMode'));
    const prompt = await screen.findByRole('dialog');
    expect(within(prompt).getByText('TUN mode needs the system service')).toBeTruthy();
    expect(switchOf('settings.sections.system.toggles.tunMode').checked).toBe(false);
    // A success notice lasts three seconds; a loaded machine may pass that before the check.
    const successes = vi.spyOn(pushNotice, 'success');
    fireEvent.click(within(prompt).getByRole('button', { name: 'Install Service' }));
    await waitFor(() => expect(callsOf('patch_pelmar_config')).toEqual([{ payload: { enable_tun_mode: true } }]));
    expect(shell.calls.map((c) => c.cmd).filter((c) => ['install_service', 'restart_core'].includes(c))).toEqual([
      'install_service',
      'restart_core',
    ]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(successes).toHaveBeenCalledWith('layout.components.zuzudoduPrivilege.messages.applied');
  });

  it('a sidecar outcome closes the prompt with the sticky fallback warning and patches nothing', async () => {
    shell.commands.set('install_service', () => ({ status: 'sidecar', reason: 'Core refused.' }));
    mount();
    await waitFor(() => expect(callsOf('get_runtime_state').length).toBeGreaterThan(0));
    fireEvent.click(switchOf('settings.sections.system.toggles.tunMode'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Install Service' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const warning = getNotices().find((n) => n.type === 'warning')!;
    expect(warning.duration).toBe(0);
    expect(callsOf('restart_core')).toEqual([]);
    expect(callsOf('patch_pelmar_config')).toEqual([]);
  });

  it("the migration dialog's reinstall stays open with repair when the re-read fails", async () => {
    runState = { ...runState, serviceNeedsAttention: true, service: 'versionMismatch', mode: 'NotRunning' };
    shell.commands.set('reinstall_service', () => {
      shell.commands.set('get_runtime_state', () => {
        throw { code: 'X', detail: 'state unreadable' };
      });
      return { status: 'installed' };
    });
    mount();
    const dialog = await screen.findByTestId('service-migration');
    const frame = dialog.closest('[role="dialog"]') as HTMLElement;
    expect(within(frame).getByRole('button', { name: 'Continue with Sidecar' })).toBeTruthy();
    fireEvent.click(within(frame).getByRole('button', { name: 'Reinstall service' }));
    await waitFor(() => expect(noticeKeys()).toContain('layout.components.serviceMigration.errors.refreshFailed'));
    const again = (await screen.findByTestId('service-migration')).closest('[role="dialog"]') as HTMLElement;
    await waitFor(() => expect(within(again).getByRole('button', { name: 'Repair service' })).toBeTruthy());
    expect(within(again).queryByRole('button', { name: 'Continue with Sidecar' })).toBeNull();
    expect(callsOf('restart_core')).toEqual([]);
  });

  it('search finds a row, jumps to it and focuses its switch; Escape returns to the results', async () => {
    mount();
    const field = screen.getByLabelText('Search settings');
    fireEvent.change(field, { target: { value: 'silent' } });
    const results = await screen.findByRole('list', { name: 'Search results' });
    expect(within(results).getAllByRole('button')[0].textContent).toContain('Silent Start');
    fireEvent.keyDown(field, { key: 'Enter' });
    const row = document.querySelector('[data-setting-target="settings.sections.system.fields.silentStart"]')!;
    await waitFor(() => expect(row.getAttribute('data-search-highlight')).toBe('true'));
    expect((row as HTMLElement).style.outline).toBe('2px solid #6b70e8');
    expect(document.activeElement).toBe(row.querySelector('input'));
    expect(screen.queryByRole('list', { name: 'Search results' })).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await screen.findByRole('list', { name: 'Search results' });
    expect(row.hasAttribute('data-search-highlight')).toBe(false);
    expect((row as HTMLElement).style.outline).toBe('');
  });

  it('a jump into the system proxy dialog falls back to the status box while the field is disabled', async () => {
    mount();
    const field = screen.getByLabelText('Search settings');
    fireEvent.change(field, { target: { value: 'guard duration' } });
    await screen.findByRole('list', { name: 'Search results' });
    fireEvent.keyDown(field, { key: 'Enter' });
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('System Proxy Setting')).toBeTruthy();
    const status = dialog.querySelector('[data-setting-target="zuzudodu-status"]')!;
    await waitFor(() => expect(status.getAttribute('data-search-highlight')).toBe('true'));
    // The list stays behind the dialog.
    expect(screen.getByRole('list', { name: 'Search results', hidden: true })).toBeTruthy();
  });

  it('Arrow keys wrap the active result', async () => {
    mount();
    const field = screen.getByLabelText('Search settings');
    fireEvent.change(field, { target: { value: 'tun' } });
    const results = await screen.findByRole('list', { name: 'Search results' });
    const items = () => within(results).getAllByRole('button');
    expect(items()[0].classList.contains('Mui-selected')).toBe(true);
    fireEvent.keyDown(field, { key: 'ArrowUp' });
    await waitFor(() => expect(items()[items().length - 1].classList.contains('Mui-selected')).toBe(true));
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    await waitFor(() => expect(items()[0].classList.contains('Mui-selected')).toBe(true));
  });
});
