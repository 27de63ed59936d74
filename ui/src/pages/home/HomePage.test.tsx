// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { callsOf, noticeKeys, renderPage, setUpPageTests } from '../../test/page';
import { useStoreDispatch } from '../../providers/app-store';
import { notRunningState } from '../../providers/core-hooks';
import { setPreloadedSettings } from '../../providers/settings';
import type { IPelmar, IPelmarTestItem, IProfiles, ProxyViewV1, RunStateView } from '../../services/cmds';
import { delayManager } from '../../services/delay-manager';
import { getNotices } from '../../services/notice';
import { trial } from '../../services/trial';
import { queryClient } from '../../services/query';
import { CurrentProxyCard } from './cards/CurrentProxyCard';
import IpInfoCard from './cards/IpInfoCard';
import { NetworkSettingsCard } from './cards/NetworkSettingsCard';
import { ProfileCard } from './cards/ProfileCard';
import { ProxyModeCard } from './cards/ProxyModeCard';
import { TestCard } from './cards/TestCard';
import RuruvInfoCard from './cards/RuruvInfoCard';
import SystemInfoCard from './cards/SystemInfoCard';
import HomePage from './HomePage';
import { prfItem } from '../../test/records';

setUpPageTests();

let settings: IPelmar;
let coreConfig: Record<string, unknown>;
let runState: RunStateView;
let profiles: IProfiles;
let proxyView: ProxyViewV1;

const caps = { udp: true, xudp: false, tfo: true, mptcp: false, smux: false };
function sampleView(): ProxyViewV1 {
  return {
    schemaVersion: 1,
    orderSource: 'runtime',
    providerState: 'ready',
    global: {
      name: 'GLOBAL',
      type: 'Selector',
      now: 'Tokyo',
      history: [],
      members: [{ kind: 'node', name: 'Tokyo', recordId: 'n1' }],
      ...caps,
    },
    direct: 'd',
    groups: [
      {
        name: 'Proxy',
        type: 'Selector',
        now: 'Tokyo',
        history: [],
        members: [
          { kind: 'node', name: 'Tokyo', recordId: 'n1' },
          { kind: 'node', name: 'Paris', recordId: 'n2' },
        ],
        ...caps,
      },
    ],
    records: {
      n1: {
        recordId: 'n1',
        name: 'Tokyo',
        type: 'Trojan',
        history: [{ time: '', delay: 350 }],
        source: { kind: 'core', proxyName: 'Tokyo' },
        ...caps,
      },
      n2: { recordId: 'n2', name: 'Paris', type: 'Vmess', history: [], source: { kind: 'core', proxyName: 'Paris' }, ...caps },
      d: { recordId: 'd', name: 'DIRECT', type: 'Direct', history: [], source: { kind: 'core', proxyName: 'DIRECT' }, ...caps },
    },
    standalone: [],
    providers: [],
  };
}

// Under fake timers the clock moves only when a test moves it, so a check waits by stepping the
// fake clock instead of letting wall time leak in (a loaded machine would shift every deadline).
async function stepUntil(check: () => void, limitMs = 3_000) {
  for (let spent = 0; ; spent += 10) {
    try {
      check();
      return;
    } catch (e) {
      if (spent >= limitMs) throw e;
    }
    await act(() => vi.advanceTimersByTimeAsync(10));
  }
}

function mount(ui: ReactNode) {
  setPreloadedSettings(settings);
  queryClient.clear();
  return renderPage(ui, { router: 'inside' });
}

const noticeOf = (type: string) => getNotices().filter((n) => n.type === type);

beforeEach(() => {
  localStorage.clear();
  settings = { enable_tun_mode: true };
  coreConfig = { mode: 'rule', mixedPort: 7897 };
  runState = { ...notRunningState, mode: 'Sidecar', service: 'notInstalled', sidecarAllowed: true };
  profiles = { current: null, items: [] };
  proxyView = sampleView();
  const table: Record<string, (a: Record<string, unknown>) => unknown> = {
    get_pelmar_config: () => settings,
    patch_pelmar_config: (a) => {
      settings = { ...settings, ...(a.payload as IPelmar) };
      return null;
    },
    get_runtime_state: () => runState,
    get_pending_failures: () => [],
    get_sidecar_failure: () => ({ revision: 0, detail: null }),
    get_profiles: () => profiles,
    get_proxy_view: () => proxyView,
    get_sys_proxy: () => ({ enable: false, server: '' }),
    get_ruruv_mode: () => 'rule',
    get_runtime_config: () => ({}),
    get_ruruv_info: () => ({ mixed_port: 7897 }),
    get_app_uptime: () => 3723_000,
    get_system_info: () => ({ system_name: 'Linux', system_version: 'Linux Debian 12' }),
    'plugin:app|version': () => '1.4.0',
    'plugin:app|name': () => 'Tarnwick',
    'plugin:mihomo|get_base_config': () => coreConfig,
    'plugin:mihomo|get_rules': () => ({ rules: [{}, {}, {}] }),
    'plugin:mihomo|get_rule_providers': () => ({ providers: {} }),
    'plugin:mihomo|get_version': () => ({ meta: true, version: 'v1.19.0' }),
  };
  for (const [k, v] of Object.entries(table)) shell.commands.set(k, v);
});

describe('home page', { timeout: 30_000 }, () => {
  it('shows only the stored cards, and the dialog saves the whole flag copy', async () => {
    settings.home_cards = { profile: true };
    mount(<HomePage />);
    await screen.findByTestId('home-card-profile');
    expect([...screen.getByTestId('home-grid').children].map((c) => (c as HTMLElement).dataset.card)).toEqual(['profile']);

    fireEvent.click(screen.getByTestId('home-settings'));
    const list = await screen.findByTestId('home-settings-list');
    const ticked = () =>
      [...list.querySelectorAll<HTMLElement>('[data-card]')]
        .filter((r) => r.querySelector('input')?.checked)
        .map((r) => r.dataset.card);
    expect(ticked()).toEqual(['profile']);
    fireEvent.click(within(list).getByText('IP Information Card'));
    fireEvent.click(within(list).getByText('Profile Card'));
    expect(ticked()).toEqual(['ip']);

    // A failed save keeps the dialog open and shows nothing.
    shell.commands.set('patch_pelmar_config', () => Promise.reject({ code: 'X', detail: 'disk full' }));
    fireEvent.click(screen.getByTestId('home-settings-save'));
    await waitFor(() => expect(callsOf('patch_pelmar_config')).toHaveLength(1));
    expect(screen.getByTestId('home-settings-list')).toBeTruthy();
    expect(getNotices()).toHaveLength(0);

    shell.commands.set('patch_pelmar_config', () => null);
    fireEvent.click(screen.getByTestId('home-settings-save'));
    await waitFor(() => expect(screen.queryByTestId('home-settings-list')).toBeNull());
    expect(callsOf('patch_pelmar_config')[1]).toEqual({
      payload: { home_cards: { profile: false, ip: true } },
    });
  });

  it('shows an empty grid when every flag is off', async () => {
    settings.home_cards = { profile: false, proxy: false };
    mount(<HomePage />);
    await screen.findByTestId('home-grid');
    expect(screen.getByTestId('home-grid').children).toHaveLength(0);
  });
});

describe('profile card', { timeout: 30_000 }, () => {
  it('prompts to import without a current profile', async () => {
    mount(<ProfileCard />);
    await screen.findByTestId('profile-import-prompt');
    expect(screen.getByText('Click to import subscription')).toBeTruthy();
  });

  it('shows only the rows whose data exists', async () => {
    profiles = {
      current: 'p',
      items: [
        prfItem({
          uid: 'p',
          type: 'remote',
          name: 'Work',
          url: 'file:///x.yaml',
          extra: { upload: 0, download: 0, total: 0, expire: 0 },
        }),
      ],
    };
    mount(<ProfileCard />);
    await screen.findByTestId('profile-from');
    expect(screen.getByTestId('profile-from').textContent).toBe('From: local');
    expect(screen.getByTestId('profile-percent').textContent).toBe('0%');
    expect(screen.getByTestId('profile-usage').textContent).toBe('Used / Total: 0.00B / 0.00B');
    expect(screen.queryByTestId('profile-expire')).toBeNull();
    expect(screen.queryByTestId('profile-updated')).toBeNull();
  });

  it('updates the profile from its update row and refreshes the lists', async () => {
    profiles = {
      current: 'p',
      items: [
        prfItem({
          uid: 'p',
          type: 'remote',
          name: 'Work',
          url: 'https://s.example/a',
          updated: 1_700_000_000,
          option: { with_proxy: true },
        }),
      ],
    };
    let release!: () => void;
    shell.commands.set('update_profile', () => new Promise<void>((r) => (release = r)));
    mount(<ProfileCard />);
    fireEvent.click(await screen.findByTestId('profile-updated'));
    await waitFor(() => expect(screen.getByTestId('profile-update-icon').dataset.spinning).toBe('true'));
    fireEvent.click(screen.getByTestId('profile-updated'));
    const before = callsOf('get_profiles').length;
    act(() => release());
    await waitFor(() => expect(screen.getByTestId('profile-update-icon').dataset.spinning).toBe('false'));
    expect(callsOf('update_profile')).toEqual([{ index: 'p', option: { with_proxy: true } }]);
    expect(callsOf('get_profiles').length).toBeGreaterThan(before);
  });
});

describe('proxy mode card', { timeout: 30_000 }, () => {
  const active = () => screen.getAllByRole('button').find((b) => b.getAttribute('aria-pressed') === 'true')?.dataset.mode;

  it('reads the saved mode when the core gives none', async () => {
    coreConfig = { mode: 'bogus' };
    shell.commands.set('get_ruruv_mode', () => 'Global');
    mount(<ProxyModeCard />);
    await waitFor(() => expect(active()).toBe('global'));
    expect(screen.getByTestId('mode-description').textContent).toBe('Forward all network requests through the selected proxy.');
  });

  it('says the core cannot be reached when no source gives a mode', async () => {
    coreConfig = {};
    shell.commands.set('get_ruruv_mode', () => '');
    mount(<ProxyModeCard />);
    await waitFor(() =>
      expect(screen.getByTestId('mode-description').textContent).toBe(
        'Core communication error, please restart your computer and try again',
      ),
    );
    expect(active()).toBeUndefined();
  });

  it('sends the new mode, and shows the old one again with a notice when the core refuses', async () => {
    shell.commands.set('patch_ruruv_mode', () => Promise.reject({ code: 'RURUV_MODE_UPDATE_FAILED', detail: 'core said no' }));
    mount(<ProxyModeCard />);
    await waitFor(() => expect(active()).toBe('rule'));
    fireEvent.click(screen.getByText('Direct'));
    await waitFor(() => expect(noticeOf('error')).toHaveLength(1));
    expect(active()).toBe('rule');
    expect(callsOf('patch_ruruv_mode')).toEqual([{ payload: 'direct' }]);

    shell.commands.set('patch_ruruv_mode', (a) => {
      coreConfig = { ...coreConfig, mode: a.payload };
      return null;
    });
    fireEvent.click(screen.getByText('Global'));
    await waitFor(() => expect(callsOf('patch_ruruv_mode')).toHaveLength(2));
    await waitFor(() => expect(active()).toBe('global'));
    fireEvent.click(screen.getByText('Global'));
    expect(callsOf('patch_ruruv_mode')).toHaveLength(2);
  });
});

describe('trial start-up', { timeout: 30_000 }, () => {
  it('runs on every mount with the list as it then stands, and reloads the profiles after', async () => {
    let settle!: () => void;
    const boot = vi.spyOn(trial, 'trialBoot').mockImplementation(() => new Promise<void>((r) => (settle = r)));
    mount(<HomePage />);
    await waitFor(() => expect(boot).toHaveBeenCalledWith(false));
    // The empty list has arrived (the card asks to import) before the start-up settles.
    await screen.findByTestId('profile-import-prompt');
    const reads = callsOf('get_profiles').length;
    act(() => settle());
    await waitFor(() => expect(callsOf('get_profiles').length).toBe(reads + 1));
  });
});

describe('network settings card', { timeout: 30_000 }, () => {
  it('needs the service for TUN even when the setting is on, fades the new caption in, and remembers the tab', async () => {
    mount(<NetworkSettingsCard />);
    const first = screen.getByTestId('network-caption');
    expect(first.textContent).toBe('System Proxy Disabled');
    fireEvent.click(screen.getByText('Tun Mode'));
    // A new element for the other tab, so that its fade-in plays again.
    const second = screen.getByTestId('network-caption');
    expect(second.textContent).toBe('TUN Mode Service Required');
    expect(second).not.toBe(first);
    expect(second.classList.contains('fade-in')).toBe(true);
    expect(screen.queryByTestId('dot-tun')).toBeNull();
    expect(localStorage.getItem('tarnwick-proxy-active-tab')).toBe('tun');
  });

  it('marks both features on', async () => {
    runState.tunCapable = true;
    shell.commands.set('get_sys_proxy', () => ({ enable: true, server: '127.0.0.1:7897' }));
    localStorage.setItem('tarnwick-proxy-active-tab', 'tun');
    mount(<NetworkSettingsCard />);
    await screen.findByTestId('dot-tun');
    await screen.findByTestId('dot-system');
    expect(screen.getByTestId('network-caption').textContent).toBe('TUN Mode Enabled');
  });

  it("shows only the chosen tab's switch, and the switch turns the system proxy on", async () => {
    mount(<NetworkSettingsCard />);
    const row = (name: string) =>
      screen.getByTestId('network-switches').querySelector(`[data-setting-target="settings.sections.system.toggles.${name}"]`);
    await waitFor(() => expect(row('systemProxy')).not.toBeNull());
    expect(row('tunMode')).toBeNull();
    fireEvent.click(row('systemProxy')!.querySelector('input[type="checkbox"]')!);
    await waitFor(() => expect(callsOf('patch_pelmar_config')).toContainEqual({ payload: { enable_system_proxy: true } }));

    fireEvent.click(screen.getByText('Tun Mode'));
    await waitFor(() => expect(row('tunMode')).not.toBeNull());
    expect(row('systemProxy')).toBeNull();
  });
});

describe('current proxy card', { timeout: 30_000 }, () => {
  it('shows the group now node with its delay and switches nodes through the backend', async () => {
    shell.commands.set('switch_proxy_node', () => null);
    mount(<CurrentProxyCard />);
    await waitFor(() => expect(screen.getByTestId('current-node').textContent).toBe('Tokyo'));
    expect(screen.getByTestId('delay-status').dataset.status).toBe('moderate');
    expect(screen.getByTestId('delay-chip').textContent).toBe('350');
    expect(screen.getByText('UDP')).toBeTruthy();
    expect(screen.getByText('TFO')).toBeTruthy();
    expect(localStorage.getItem('tarnwick-selected-proxy-group')).toBeNull();

    fireEvent.mouseDown(screen.getByRole('combobox', { name: /Proxy/ }));
    fireEvent.click(await screen.findByRole('option', { name: /Paris/ }));
    await waitFor(() => expect(callsOf('switch_proxy_node')).toEqual([{ groupName: 'Proxy', proxyName: 'Paris', unfix: false }]));
    // The list stays open after a choice and closes on Escape.
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('option', { name: /Paris/ }), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
  });

  it('shows a delay another page measured once the shared store notifies the group', async () => {
    mount(<CurrentProxyCard />);
    await waitFor(() => expect(screen.getByTestId('current-node').textContent).toBe('Tokyo'));
    act(() => {
      delayManager.setDelay('Tokyo', 'Proxy', 90);
      delayManager.notifyGroup('Proxy');
    });
    await waitFor(() => expect(screen.getByTestId('delay-chip').textContent).toBe('90'));
    expect(screen.getByTestId('delay-status').dataset.status).toBe('excellent');
  });

  it('in direct mode shows DIRECT with its chip and disables testing and the node field', async () => {
    coreConfig = { mode: 'direct' };
    mount(<CurrentProxyCard />);
    await screen.findByText('Direct Mode');
    expect(screen.getByTestId('current-node').textContent).toBe('DIRECT');
    expect(screen.queryByTestId('delay-chip')).toBeNull();
    expect((screen.getByTestId('delay-check') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('combobox', { name: /Group/ }).textContent).toBe('DIRECT');
    expect(screen.getByRole('combobox', { name: /Proxy/ }).getAttribute('aria-disabled')).toBe('true');
  });

  it('tests the group members through the core and shows the measured delays', async () => {
    shell.commands.set('plugin:mihomo|delay_proxy_by_name', (a) => ({ delay: a.proxyName === 'Tokyo' ? 120 : 0 }));
    mount(<CurrentProxyCard />);
    await waitFor(() => expect(screen.getByTestId('current-node').textContent).toBe('Tokyo'));
    fireEvent.click(screen.getByTestId('delay-check'));
    await waitFor(() => expect(screen.getByTestId('delay-chip').textContent).toBe('120'));
    expect(
      callsOf('plugin:mihomo|delay_proxy_by_name')
        .map((a) => a.proxyName)
        .sort(),
    ).toEqual(['Paris', 'Tokyo']);
    expect(screen.getByTestId('delay-status').dataset.status).toBe('excellent');
  });
});

describe('current proxy card choices and automatic checks', { timeout: 30_000 }, () => {
  function twoGroups() {
    const v = sampleView();
    v.groups = [{ ...v.groups[0], name: 'Streaming', now: 'Paris' }, v.groups[0]];
    return v;
  }

  it('moves a choice made before any profile to the current profile and keeps profiles apart', async () => {
    proxyView = twoGroups();
    profiles = { current: 'p1', items: [prfItem({ uid: 'p1', type: 'local', name: 'One' })] };
    localStorage.setItem('tarnwick-selected-proxy-group', 'Streaming');
    mount(<CurrentProxyCard />);
    await waitFor(() => expect(screen.getByTestId('current-node').textContent).toBe('Paris'));
    expect(localStorage.getItem('tarnwick-selected-proxy-group:p1')).toBe('Streaming');
    expect(localStorage.getItem('tarnwick-selected-proxy-group')).toBeNull();

    fireEvent.mouseDown(screen.getByRole('combobox', { name: /Group/ }));
    fireEvent.click(await screen.findByRole('option', { name: 'Proxy' }));
    await waitFor(() => expect(screen.getByTestId('current-node').textContent).toBe('Tokyo'));
    expect(localStorage.getItem('tarnwick-selected-proxy-group:p1')).toBe('Proxy');
    cleanup();

    // Another profile has no choice of its own: the keyword rule picks "Proxy" over "Streaming".
    localStorage.setItem('tarnwick-selected-proxy-group:p1', 'Streaming');
    profiles = { current: 'p2', items: [prfItem({ uid: 'p2', type: 'local', name: 'Two' })] };
    mount(<CurrentProxyCard />);
    await waitFor(() => expect(screen.getByTestId('current-node').textContent).toBe('Tokyo'));
  });

  it('checks the current node 100 ms after it is known and then once per interval', async () => {
    settings = { enable_auto_delay_detection: true, auto_delay_detection_interval_minutes: 0.2 };
    shell.commands.set('plugin:mihomo|delay_proxy_by_name', () => ({ delay: 90 }));
    vi.useFakeTimers();
    try {
      mount(<CurrentProxyCard />);
      await stepUntil(() => expect(screen.getByTestId('current-node').textContent).toBe('Tokyo'));
      const tests = () => callsOf('plugin:mihomo|delay_proxy_by_name').map((a) => a.proxyName);
      await stepUntil(() => expect(tests()).toEqual(['Tokyo']));
      await stepUntil(() => expect(screen.getByTestId('delay-chip').textContent).toBe('90'));
      await act(() => vi.advanceTimersByTimeAsync(59_000));
      expect(tests()).toEqual(['Tokyo']);
      await act(() => vi.advanceTimersByTimeAsync(2_000));
      expect(tests()).toEqual(['Tokyo', 'Tokyo']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('information cards', { timeout: 30_000 }, () => {
  it('core card: version, port, uptime and rules once the core configuration is in', async () => {
    mount(<RuruvInfoCard />);
    await screen.findByTestId('core-version');
    await waitFor(() => expect(screen.getByTestId('core-version').textContent).toBe('Core Versionv1.19.0 Mihomo'));
    expect(screen.getByTestId('core-mixed-port').textContent).toBe('Mixed Port7897');
    await waitFor(() => expect(screen.getByTestId('core-uptime').textContent).toBe('Uptime1:02:03'));
    await waitFor(() => expect(screen.getByTestId('core-rules').textContent).toBe('Rules Count3'));
  });

  // The generated configuration holds every node; the card reads it only for a port the core
  // does not name.
  it.each([
    { core: { mode: 'rule', mixedPort: 7001 }, runtime: { 'mixed-port': 7002 }, shown: '7001', readsRuntime: false },
    { core: { mode: 'rule' }, runtime: { 'mixed-port': 7002 }, shown: '7002', readsRuntime: true },
    { core: { mode: 'rule', mixedPort: 0 }, runtime: {}, shown: '7897', readsRuntime: true },
  ])('core card port from $core with runtime $runtime', async ({ core, runtime, shown, readsRuntime }) => {
    coreConfig = core;
    shell.commands.set('get_runtime_config', () => runtime);
    mount(<RuruvInfoCard />);
    await waitFor(() => expect(screen.getByTestId('core-mixed-port').textContent).toBe(`Mixed Port${shown}`));
    await waitFor(() => expect(screen.getByTestId('core-version').textContent).toBe('Core Versionv1.19.0 Mihomo'));
    expect(callsOf('get_runtime_config').length > 0).toBe(readsRuntime);
  });

  it('system card: the OS named once, and the running mode clickable only in sidecar mode', async () => {
    runState.mode = 'Service';
    mount(<SystemInfoCard />);
    await waitFor(() => expect(screen.getByTestId('sys-os').textContent).toBe('OS InfoLinux Debian 12'));
    await waitFor(() => expect(screen.getByTestId('sys-running').textContent).toBe('Running ModeService Mode'));
    expect(screen.queryByTestId('install-service')).toBeNull();
    await waitFor(() => expect(screen.getByTestId('sys-version').textContent).toBe('Pelmar Versionv1.4.0'));
  });

  it('system card: installing the service from user mode, with the sidecar fallback kept on screen', async () => {
    shell.commands.set('install_service', () => ({ status: 'sidecar', reason: 'Cores rejected.' }));
    mount(<SystemInfoCard />);
    fireEvent.click(await screen.findByTestId('install-service'));
    await waitFor(() => expect(noticeOf('warning')).toHaveLength(1));
    expect(noticeOf('warning')[0].duration).toBe(0);
    expect(callsOf('restart_core')).toHaveLength(0);
  });

  it('system card: the last check runs a check on click and says what it found', async () => {
    settings.auto_check_update = false;
    let offer: unknown = null;
    shell.commands.set('plugin:updater|check', () => offer);
    shell.commands.set('plugin:resources|close', () => null);
    mount(<SystemInfoCard />);
    const last = await screen.findByTestId('sys-check-update');
    expect(last.textContent).toBe('-');
    expect(callsOf('plugin:updater|check')).toHaveLength(0);

    fireEvent.click(last);
    await waitFor(() => expect(noticeKeys()).toEqual(['settings.components.pelmar.advanced.messages.latestVersion']));
    await waitFor(() => expect(screen.getByTestId('sys-check-update').textContent).not.toBe('-'));

    offer = { rid: 7, version: '99.0.0', currentVersion: '2.6.0', date: null, body: '' };
    fireEvent.click(screen.getByTestId('sys-check-update'));
    await waitFor(() => expect(noticeKeys()).toContain('home.components.systemInfo.updateAvailable'));
    expect(noticeOf('info')[0].duration).toBe(2000);
  });

  it('IP card: a refusing service ends in the error view with Retry', async () => {
    (globalThis as Record<string, unknown>).__TARNWICK_IP_SERVICES__ = { A: 'http://ip.test', B: '', C: '', D: '', E: '', F: '' };
    shell.commands.set('plugin:http|fetch', () => 1);
    shell.commands.set('plugin:http|fetch_send', () => ({ status: 403, rid: 2 }));
    shell.commands.set('plugin:http|fetch_read_body', () => []);
    try {
      mount(<IpInfoCard />);
      const error = await screen.findByTestId('ip-error');
      expect(error.textContent).toContain('Failed to get IP info: Error: IP 检测服务出错，状态码: 403 from http://ip.test/geoip');
      expect(within(error).getByText('Retry')).toBeTruthy();
      expect(callsOf('plugin:http|fetch')[0]).toEqual({
        clientConfig: {
          url: 'http://ip.test/geoip',
          method: 'GET',
          headers: [['User-Agent', 'Tarnwick/1.4.0']],
          connectTimeout: 5000,
        },
      });

      const body = JSON.stringify({
        ip: '198.51.100.7',
        country_code: 'fr',
        country: 'France',
        city: 'Paris',
        region: '',
        asn: 0,
        longitude: 0,
      });
      shell.commands.set('plugin:http|fetch_send', () => ({ status: 200, rid: 2 }));
      shell.commands.set('plugin:http|fetch_read_body', () => [...new TextEncoder().encode(body)]);
      fireEvent.click(within(error).getByText('Retry'));
      await screen.findByTestId('ip-country');
      expect(screen.getByTestId('ip-flag').textContent).toBe('🇫🇷');
      expect(screen.getByTestId('ip-address').textContent).toBe('IP:••••••••••');
      fireEvent.click(screen.getByLabelText('show address'));
      expect(screen.getByTestId('ip-address').textContent).toBe('IP:198.51.100.7');
      expect(screen.getByTestId('ip-asn').textContent).toBe('ASN:N/A');
      expect(screen.getByTestId('ip-location').textContent).toBe('Location:Paris');
      expect(screen.getByTestId('ip-isp').textContent).toBe('ISP:Unknown');
      expect(screen.getByTestId('ip-coords').textContent).toBe('fr, 0.00, 0.00');
    } finally {
      delete (globalThis as Record<string, unknown>).__TARNWICK_IP_SERVICES__;
    }
  });
});

describe('IP card auto refresh', { timeout: 30_000 }, () => {
  const answer = (ip: string) => [...new TextEncoder().encode(JSON.stringify({ ip, country_code: 'de' }))];

  it('counts down from the fetch time and fetches again only once five minutes passed and the machine is online', async () => {
    (globalThis as Record<string, unknown>).__TARNWICK_IP_SERVICES__ = { A: 'http://ip.test', B: '', C: '', D: '', E: '', F: '' };
    let served = '192.0.2.1';
    shell.commands.set('plugin:http|fetch', () => 1);
    shell.commands.set('plugin:http|fetch_send', () => ({ status: 200, rid: 2 }));
    shell.commands.set('plugin:http|fetch_read_body', () => answer(served));
    const online = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    // Cards of earlier tests may still be working through their own services' retries in the
    // background; only this test's service counts.
    const fetches = () =>
      callsOf('plugin:http|fetch').filter((a) => (a.clientConfig as { url: string }).url.startsWith('http://ip.test/'));
    vi.useFakeTimers();
    try {
      mount(<IpInfoCard />);
      await stepUntil(() => screen.getByTestId('ip-country'));
      const countdown = () => screen.getByTestId('ip-countdown').textContent;
      await stepUntil(() => expect(countdown()).toBe('Auto refresh: 300s'));
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(countdown()).toMatch(/^Auto refresh: 2[34]\ds$/);
      expect(fetches()).toHaveLength(1);

      // Offline at the end of the period: the countdown stays at 0 and nothing is fetched.
      online.mockReturnValue(false);
      await act(() => vi.advanceTimersByTimeAsync(245_000));
      expect(countdown()).toBe('Auto refresh: 0s');
      expect(fetches()).toHaveLength(1);

      online.mockReturnValue(true);
      served = '192.0.2.2';
      await act(() => vi.advanceTimersByTimeAsync(5_000));
      await stepUntil(() => expect(fetches()).toHaveLength(2));
      fireEvent.click(screen.getByLabelText('show address'));
      await stepUntil(() => expect(screen.getByTestId('ip-address').textContent).toBe('IP:192.0.2.2'));
    } finally {
      vi.useRealTimers();
      delete (globalThis as Record<string, unknown>).__TARNWICK_IP_SERVICES__;
    }
  });
});

describe('website tests card', { timeout: 30_000 }, () => {
  const items = () => screen.queryAllByTestId('test-item').map((e) => within(e).getByTestId('test-item-name').textContent);
  const written = () => callsOf('patch_pelmar_config').map((a) => (a.payload as IPelmar).test_list as IPelmarTestItem[]);
  function TestAllButton() {
    const dispatch = useStoreDispatch();
    return <button onClick={() => dispatch({ type: 'testAll/requested' })}>run all</button>;
  }

  it('writes the default list once when the settings hold none, and keeps an empty list empty', async () => {
    settings = { test_list: null };
    mount(<TestCard />);
    await waitFor(() => expect(written()).toHaveLength(1));
    expect(written()[0].map((i) => i.name)).toEqual(['Apple', 'GitHub', 'Google', 'Youtube']);
    expect(items()).toEqual(['Apple', 'GitHub', 'Google', 'Youtube']);
    cleanup();

    settings = { test_list: [] };
    shell.calls.length = 0;
    mount(<TestCard />);
    await screen.findByTestId('test-grid');
    expect(items()).toEqual([]);
    expect(written()).toEqual([]);
  });

  it('tests every item when the test-all counter moves, not when an item first shows', async () => {
    settings = {
      test_list: [
        { uid: 'a', name: 'Fast', icon: '', url: 'https://fast.test' },
        { uid: 'b', name: 'Broken', icon: 'ftp://x/icon.png', url: 'https://broken.test' },
      ],
    };
    shell.commands.set('test_delay', (a) => {
      if (a.url === 'https://broken.test') throw { detail: 'unreachable' };
      return 120;
    });
    mount(
      <>
        <TestCard />
        <TestAllButton />
      </>,
    );
    await waitFor(() => expect(items()).toEqual(['Fast', 'Broken']));
    expect(callsOf('test_delay')).toEqual([]);
    expect(screen.getAllByTestId('test-item-delay').map((e) => e.textContent)).toEqual(['Test', 'Test']);
    // An ftp icon shows neither an image nor the fallback symbol.
    const broken = screen.getAllByTestId('test-item')[1];
    expect(broken.querySelector('img, svg')).toBeNull();

    fireEvent.click(screen.getByText('run all'));
    await waitFor(() => expect(callsOf('test_delay').map((a) => a.url)).toEqual(['https://fast.test', 'https://broken.test']));
    await waitFor(() => expect(screen.getAllByTestId('test-item-delay').map((e) => e.textContent)).toEqual(['120', 'Test']));
    expect(getNotices().filter((n) => n.type === 'error')).toHaveLength(1);
  });

  it('draws the list before its drag layer, and an item keeps a running test when the layer arrives', async () => {
    settings = { test_list: [{ uid: 'a', name: 'One', icon: '', url: 'https://one.test' }] };
    let answer: (ms: number) => void = () => {};
    shell.commands.set('test_delay', () => new Promise<number>((resolve) => (answer = resolve)));
    // The layer waits for the first quiet moment, which the test brings on when it likes.
    const idle: (() => void)[] = [];
    vi.stubGlobal('requestIdleCallback', (fn: () => void) => idle.push(fn));
    vi.stubGlobal('cancelIdleCallback', () => {});
    try {
      mount(<TestCard />);
      await waitFor(() => expect(items()).toEqual(['One']));
      expect(screen.getByTestId('test-grid').hasAttribute('data-sortable')).toBe(false);
      expect(screen.getByTestId('test-grid').querySelector('[aria-roledescription]')).toBeNull();

      fireEvent.click(screen.getByTestId('test-item-delay'));
      await waitFor(() => expect(callsOf('test_delay')).toHaveLength(1));
      act(() => idle.splice(0).forEach((fn) => fn()));
      // The items are drawn anew under the layer; the answer must still reach the new one.
      await waitFor(() => expect(screen.getByTestId('test-grid').hasAttribute('data-sortable')).toBe(true));
      expect(screen.getByTestId('test-item').querySelector('[aria-roledescription="sortable"]')).toBeTruthy();
      await act(async () => answer(120));
      await waitFor(() => expect(screen.getByTestId('test-item-delay').textContent).toBe('120'));
    } finally {
      cleanup();
      vi.unstubAllGlobals();
    }
  });

  it('creates, edits and deletes items through the whole list', async () => {
    settings = { test_list: [{ uid: 'a', name: 'One', icon: '', url: 'https://one.test' }] };
    mount(<TestCard />);
    await waitFor(() => expect(items()).toEqual(['One']));

    fireEvent.click(screen.getByTestId('test-create'));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByText('Save'));
    await waitFor(() => expect(noticeKeys()).toEqual(['tests.feedback.errors.saveFailed']));
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.change(within(dialog).getByTestId('test-dialog-name'), { target: { value: 'Two' } });
    fireEvent.change(within(dialog).getByTestId('test-dialog-url'), { target: { value: 'https://two.test' } });
    fireEvent.click(within(dialog).getByText('Save'));
    await waitFor(() => expect(items()).toEqual(['One', 'Two']));
    const created = written()[0];
    expect(created[1]).toMatchObject({ name: 'Two', url: 'https://two.test', icon: '' });
    expect(created[1].uid).toMatch(/^[A-Za-z0-9_-]{21}$/);

    fireEvent.contextMenu(screen.getAllByTestId('test-item')[0], { clientX: 5, clientY: 5 });
    fireEvent.click(await screen.findByText('Edit'));
    const edit = await screen.findByRole('dialog');
    await waitFor(() => expect((within(edit).getByTestId('test-dialog-name') as HTMLInputElement).value).toBe('One'));
    fireEvent.change(within(edit).getByTestId('test-dialog-name'), { target: { value: 'Uno' } });
    fireEvent.click(within(edit).getByText('Save'));
    await waitFor(() => expect(items()).toEqual(['Uno', 'Two']));
    expect(written()[1].map((i) => i.uid)).toEqual(['a', created[1].uid]);

    fireEvent.contextMenu(screen.getAllByTestId('test-item')[1], { clientX: 5, clientY: 5 });
    fireEvent.click(await screen.findByText('Delete'));
    await waitFor(() => expect(items()).toEqual(['Uno']));
    expect(written()[2].map((i) => i.name)).toEqual(['Uno']);
  });
});
