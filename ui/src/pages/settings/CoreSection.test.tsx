// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));
// The code editor package needs a real browser; a text area stands in for it here.
vi.mock('../../components/editor/CodeEditor', () => ({
  CodeEditor: (p: { value: string; language: string; path?: string; onChange?: (t: string) => void }) => (
    <textarea
      data-testid="code-editor-text"
      data-language={p.language}
      data-path={p.path ?? ''}
      value={p.value}
      onChange={(e) => p.onChange?.(e.target.value)}
    />
  ),
}));

import * as shell from '../../test/fake-shell';
import { callsOf, renderPage, setUpPageTests } from '../../test/page';
import { notRunningState } from '../../providers/core-hooks';
import type { IPelmar, IProfiles } from '../../services/cmds';
import { hasTranslation } from '../../services/i18n';
import { getNotices } from '../../services/notice';
import { SettingsSearchIndex } from './search-index';
import SettingsPage from './SettingsPage';
import { prfItem } from '../../test/records';

setUpPageTests();

let settings: IPelmar;
let profiles: IProfiles;
let runtime: Record<string, unknown>;
const noticeTexts = () =>
  getNotices().map((n) =>
    n.content.kind === 'key'
      ? [n.content.params?.prefixKey ?? n.content.key, n.content.params?.message ?? '', n.content.params?.port ?? '']
          .filter((x) => x !== '')
          .join(' | ')
      : '',
  );

const mount = () => renderPage(<SettingsPage />);

const F = 'settings.sections.ruruv.form.fields.';
const row = (target: string) => document.querySelector<HTMLElement>(`[data-setting-target="${target}"]`)!;
const switchOf = (target: string) => row(target).querySelector<HTMLInputElement>('input[type="checkbox"]')!;

async function openFromRow(target: string, iconLabel?: string) {
  await waitFor(() => expect(row(target)).toBeTruthy());
  if (iconLabel) fireEvent.click(within(row(target)).getByLabelText(iconLabel));
  else fireEvent.click(within(row(target)).getAllByRole('button')[0]);
  return screen.findByRole('dialog');
}

beforeEach(() => {
  settings = { pelmar_mixed_port: 7897 };
  profiles = { current: 'p1', items: [prfItem({ uid: 'p1', type: 'local', name: 'one' })] };
  runtime = { 'mixed-port': 7897, 'allow-lan': false, 'log-level': 'info' };
  shell.commands.set('get_pelmar_config', () => structuredClone(settings));
  shell.commands.set('patch_pelmar_config', (a) => {
    Object.assign(settings, a.payload);
    return null;
  });
  shell.commands.set('get_profiles', () => structuredClone(profiles));
  shell.commands.set('get_runtime_state', () => ({ ...notRunningState, mode: 'Sidecar' }));
  shell.commands.set('get_pending_failures', () => []);
  shell.commands.set('get_sidecar_failure', () => ({ revision: 0, detail: null }));
  shell.commands.set('get_sys_proxy', () => ({ enable: false, server: '' }));
  shell.commands.set('get_auto_proxy', () => ({ enable: false, url: '' }));
  shell.commands.set('get_embedded_server_port', () => 33331);
  shell.commands.set('get_runtime_config', () => structuredClone(runtime));
  shell.commands.set('get_ruruv_info', () => ({ mixed_port: 7897, server: '127.0.0.1:9097', secret: 'old' }));
  shell.commands.set('plugin:mihomo|get_base_config', () => ({ mixedPort: 7897 }));
  shell.commands.set('plugin:mihomo|get_version', () => ({ meta: true, version: 'v1' }));
  shell.commands.set('get_proxy_view', () => ({
    schemaVersion: 1,
    groups: [{ name: 'Select', members: [{ kind: 'node', name: 'HK', recordId: 'r1' }] }],
    records: { r1: { name: 'HK', source: { kind: 'core', proxyName: 'HK' } } },
    providers: [],
    standalone: [],
    global: null,
    direct: null,
  }));
  shell.commands.set('patch_ruruv_config', (a) => {
    Object.assign(runtime, a.payload);
    return null;
  });
});

describe('core section', () => {
  it('a switch is stored through the core settings and put back when the core refuses it', async () => {
    mount();
    await waitFor(() => expect(callsOf('get_runtime_config').length).toBeGreaterThan(0));
    fireEvent.click(switchOf(F + 'allowLan'));
    await waitFor(() => expect(callsOf('patch_ruruv_config')).toEqual([{ payload: { 'allow-lan': true } }]));
    await waitFor(() => expect(switchOf(F + 'allowLan').checked).toBe(true));
    shell.commands.set('patch_ruruv_config', () => {
      throw { code: 'RURUV_CONFIG_UPDATE_FAILED', detail: 'core said no' };
    });
    fireEvent.click(switchOf(F + 'ipv6'));
    await waitFor(() => expect(callsOf('patch_ruruv_config')).toHaveLength(2));
    await waitFor(() => expect(switchOf(F + 'ipv6').checked).toBe(false));
    expect(getNotices().some((n) => n.type === 'error')).toBe(true);
  });

  it('the DNS switch is off and disabled without a current profile', async () => {
    profiles = { current: null, items: [] };
    settings = { ...settings, enable_dns_settings: true };
    mount();
    await waitFor(() => expect(callsOf('get_profiles').length).toBeGreaterThan(0));
    await act(async () => {});
    expect(switchOf(F + 'dnsOverwrite').checked).toBe(false);
    expect(switchOf(F + 'dnsOverwrite').disabled).toBe(true);
  });

  it('a confirmation asked again stays open with the newer source until the override applies', async () => {
    const answers = [
      { status: 'confirmation_required', source: 'first' },
      { status: 'confirmation_required', source: 'second' },
    ];
    shell.commands.set('set_dns_override', () => answers.shift() ?? { status: 'applied' });
    mount();
    await waitFor(() => expect(switchOf(F + 'dnsOverwrite').disabled).toBe(false));
    fireEvent.click(switchOf(F + 'dnsOverwrite'));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Enable DNS Overwrite?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Enable anyway' }));
    await waitFor(() => expect(callsOf('set_dns_override')).toHaveLength(2));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Enable anyway' }));
    await waitFor(() => expect(callsOf('set_dns_override')).toHaveLength(3));
    expect(callsOf('set_dns_override')).toEqual([
      { profileUid: 'p1', enabled: true, confirmation: null },
      { profileUid: 'p1', enabled: true, confirmation: 'first' },
      { profileUid: 'p1', enabled: true, confirmation: 'second' },
    ]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('ports: a disabled empty listener blocks Save, a taken port keeps the dialog open, a saved one closes it', async () => {
    const answers: unknown[] = [{ status: 'conflict', port: 7900, transport: 'tcp' }, { status: 'saved' }];
    shell.commands.set('save_proxy_ports', () => answers.shift());
    mount();
    await waitFor(() => expect(row(F + 'portConfig')).toBeTruthy());
    fireEvent.click(within(row(F + 'portConfig')).getByRole('textbox'));
    const dialog = await screen.findByRole('dialog');
    const socks = within(dialog).getByRole('textbox', { name: 'Socks Port' });
    fireEvent.change(socks, { target: { value: '' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(noticeTexts()).toContain('settings.modals.ruruvPort.messages.invalidPort'));
    expect(callsOf('save_proxy_ports')).toEqual([]);
    fireEvent.change(socks, { target: { value: '1234x56' } });
    expect((socks as HTMLInputElement).value).toBe('12345');
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Mixed Port' }), { target: { value: '7900' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(noticeTexts()).toContain('settings.modals.ruruvPort.messages.portInUse | 7900'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(callsOf('save_proxy_ports')[0]).toEqual({
      settings: {
        mixedPort: 7900,
        socks: { enabled: false, port: 12345 },
        http: { enabled: false, port: 7899 },
        redir: { enabled: false, port: 7895 },
        tproxy: { enabled: false, port: 7896 },
      },
    });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(noticeTexts()).toContain('settings.modals.ruruvPort.messages.saved');
  });

  it('tunnels: a probe conflict refuses the entry; an added tunnel without group is saved without proxy', async () => {
    const probes: unknown[] = [{ status: 'conflict', port: 6553, transport: 'udp' }, { status: 'available' }];
    shell.commands.set('probe_listener', () => probes.shift());
    mount();
    const dialog = await openFromRow(F + 'tunnels.title');
    const type = (name: string, value: string) =>
      fireEvent.change(within(dialog).getByRole('textbox', { name }), { target: { value } });
    type('Local Listen Address', '127.0.0.1');
    type('Local Listen Port', '6553');
    type('Target Address', 'dns.google');
    type('Target Port', '53');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(noticeTexts()).toContain('settings.modals.ruruvPort.messages.portInUse | 6553'));
    expect(within(dialog).queryAllByTestId('tunnel-entry')).toHaveLength(0);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(within(dialog).getAllByTestId('tunnel-entry')).toHaveLength(1));
    expect(within(dialog).getByText('tcp, udp · Follow Current Configuration')).toBeTruthy();
    expect(callsOf('probe_listener')[1]).toEqual({ request: { address: '127.0.0.1:6553', transports: ['tcp', 'udp'] } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(callsOf('patch_ruruv_config')).toEqual([
        { payload: { tunnels: [{ network: ['tcp', 'udp'], address: '127.0.0.1:6553', target: 'dns.google:53' }] } },
      ]),
    );
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('DNS: a rejected document keeps the dialog open with the core messages; with the override off a valid save does not apply', async () => {
    let stored: unknown = null;
    shell.commands.set('get_dns_config_content', () => 'dns:\n  enable: true\n  enhanced-mode: bogus\n');
    shell.commands.set('save_dns_config', (a) => {
      stored = a.dnsConfig;
      return null;
    });
    const outcomes: unknown[] = [
      {
        status: 'invalid',
        kind: 'coreRejected',
        message: 'time="t" level=info msg="start"\ntime="t" level=error msg="dns: unknown enhanced-mode x"',
      },
      { status: 'valid' },
    ];
    shell.commands.set('validate_dns_config', () => outcomes.shift());
    shell.commands.set('apply_dns_config', () => null);
    mount();
    const dialog = await openFromRow(F + 'dnsOverwrite', 'DNS Settings');
    await waitFor(() => expect(within(dialog).getByRole('combobox', { name: 'Enhanced Mode' }).textContent).toBe('fake-ip'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(noticeTexts()).toContain('settings.modals.dns.messages.configError | dns: unknown enhanced-mode x'),
    );
    expect((stored as { dns: Record<string, unknown> }).dns['enhanced-mode']).toBe('fake-ip');
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(callsOf('save_dns_config')).toHaveLength(2);
    expect(callsOf('apply_dns_config')).toEqual([]);
  });

  it('DNS advanced mode: a single word is refused as an invalid configuration before anything is stored', async () => {
    shell.commands.set('get_dns_config_content', () => null);
    shell.commands.set('save_dns_config', () => null);
    mount();
    const dialog = await openFromRow(F + 'dnsOverwrite', 'DNS Settings');
    await within(dialog).findByRole('combobox', { name: 'Enhanced Mode' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Advanced' }));
    const editor = within(await within(dialog).findByTestId('dns-editor')).getByTestId('code-editor-text');
    // The embedded YAML editor names no model, so no schema checks the DNS document.
    expect([editor.dataset.language, editor.dataset.path]).toEqual(['yaml', '']);
    expect((editor as HTMLTextAreaElement).value).toContain('enhanced-mode: "fake-ip"');
    fireEvent.change(editor, { target: { value: 'word' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(noticeTexts()).toContain('settings.modals.dns.messages.configError | Invalid configuration'));
    expect(callsOf('save_dns_config')).toEqual([]);
  });

  it('controller: saving with the switch off sends an empty address and leaves the secret alone', async () => {
    settings = { ...settings, enable_external_controller: true };
    mount();
    const dialog = await openFromRow(F + 'external');
    expect((within(dialog).getByRole('textbox', { name: 'Core Secret' }) as HTMLInputElement).value).toBe('old');
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Core Secret' }), { target: { value: ' ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(noticeTexts()).toContain('settings.sections.externalController.messages.secretRequired'));
    expect(callsOf('patch_ruruv_config')).toEqual([]);
    fireEvent.click(switchOf('settings.sections.externalController.fields.enable'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(callsOf('patch_pelmar_config')).toEqual([
      { payload: { enable_external_controller: true } },
      { payload: { enable_external_controller: false } },
    ]);
    expect(callsOf('patch_ruruv_config')).toEqual([{ payload: { 'external-controller': '' } }]);
  });

  it('core variants: the selected one sends nothing, the other switches the core', async () => {
    shell.commands.set('change_ruruv_core', (a) => {
      settings.ruruv_core = a.ruruvCore as string;
      return null;
    });
    shell.commands.set('plugin:mihomo|close_all_connections', () => null);
    mount();
    await waitFor(() => expect(row(F + 'ruruvCore')).toBeTruthy());
    fireEvent.click(within(row(F + 'ruruvCore')).getByRole('button'));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(dialog.querySelector('[data-core-variant="pelmar-mihomo"]')!);
    await act(async () => {});
    expect(callsOf('change_ruruv_core')).toEqual([]);
    fireEvent.click(dialog.querySelector('[data-core-variant="pelmar-mihomo-alpha"]')!);
    await waitFor(() => expect(callsOf('change_ruruv_core')).toEqual([{ ruruvCore: 'pelmar-mihomo-alpha' }]));
    await waitFor(() =>
      expect(dialog.querySelector('[data-core-variant="pelmar-mihomo-alpha"]')!.classList.contains('Mui-selected')).toBe(true),
    );
  });
});

describe('core section search', () => {
  it('a jump into the DNS dialog waits for its data and outlines the row', async () => {
    let release!: (v: string | null) => void;
    shell.commands.set('get_dns_config_content', () => new Promise<string | null>((r) => (release = r)));
    mount();
    const field = screen.getByLabelText('Search settings');
    fireEvent.change(field, { target: { value: 'fake ip range ipv6' } });
    await screen.findByRole('list', { name: 'Search results' });
    fireEvent.keyDown(field, { key: 'Enter' });
    const dialog = await screen.findByRole('dialog');
    expect(dialog.querySelector('[data-settings-dialog="dns-viewer"]')!.getAttribute('data-search-ready')).toBe('false');
    await act(async () => release(null));
    const row = await waitFor(() =>
      dialog.querySelector<HTMLElement>('[data-setting-target="settings.modals.dns.fields.fakeIpRange6"]')!,
    );
    await waitFor(() => expect(row.getAttribute('data-search-highlight')).toBe('true'));
    expect(document.activeElement).toBe(row.querySelector('input'));
  });
});

describe('core section search entries', () => {
  it('every entry of the section has its text, so none is hidden from the search', () => {
    const core = SettingsSearchIndex.filter((e) => e.section === 'settings.sections.ruruv.title');
    expect(core.length).toBeGreaterThan(0);
    expect(core.filter((e) => !hasTranslation(e.name) || !hasTranslation(e.path)).map((e) => e.name)).toEqual([]);
  });
});

describe('Windows-only rows', () => {
  const uwp = `${F}openUwpTool`;
  const searchFor = async (text: string) => {
    fireEvent.change(screen.getByLabelText('Search settings'), { target: { value: text } });
    await waitFor(() => expect(screen.getByLabelText('Search settings')).toHaveProperty('value', text));
  };

  it.each([
    ['Linux', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['macOS', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', false],
    ['Windows', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', true],
  ])('on %s the UWP tool row and its search entry are there: %s', async (_, ua, shown) => {
    const agent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    try {
      mount();
      await waitFor(() => expect(row(`${F}updateGeoData`)).toBeTruthy());
      expect(Boolean(row(uwp))).toBe(shown);
      await searchFor('UWP');
      if (shown) await screen.findByRole('list', { name: 'Search results' });
      else await waitFor(() => expect(screen.queryByText('Open UWP tool')).toBeNull());
    } finally {
      agent.mockRestore();
    }
  });
});
