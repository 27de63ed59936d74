// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { callsOf } from '../../test/page';
import { delayManager } from '../../services/delay-manager';
import { getNotices } from '../../services/notice';
import { trial } from '../../services/trial';
import { CurrentProxyCard } from './cards/CurrentProxyCard';
import { NetworkSettingsCard } from './cards/NetworkSettingsCard';
import { ProfileCard } from './cards/ProfileCard';
import { ProxyModeCard } from './cards/ProxyModeCard';
import HomePage from './HomePage';
import { home, mount, noticeOf, sampleView, setUpHomeTests, stepUntil } from '../../test/home';
import { prfItem } from '../../test/records';

setUpHomeTests();

describe('home page', () => {
  it('shows only the stored cards, and the dialog saves the whole flag copy', async () => {
    home.settings.home_cards = { profile: true };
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
    home.settings.home_cards = { profile: false, proxy: false };
    mount(<HomePage />);
    await screen.findByTestId('home-grid');
    expect(screen.getByTestId('home-grid').children).toHaveLength(0);
  });
});

describe('profile card', () => {
  it('prompts to import without a current profile', async () => {
    mount(<ProfileCard />);
    await screen.findByTestId('profile-import-prompt');
    expect(screen.getByText('Click to import subscription')).toBeTruthy();
  });

  it('shows only the rows whose data exists', async () => {
    home.profiles = {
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
    home.profiles = {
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

describe('proxy mode card', () => {
  const active = () => screen.getAllByRole('button').find((b) => b.getAttribute('aria-pressed') === 'true')?.dataset.mode;

  it('reads the saved mode when the core gives none', async () => {
    home.coreConfig = { mode: 'bogus' };
    shell.commands.set('get_ruruv_mode', () => 'Global');
    mount(<ProxyModeCard />);
    await waitFor(() => expect(active()).toBe('global'));
    expect(screen.getByTestId('mode-description').textContent).toBe('Forward all network requests through the selected proxy.');
  });

  it('says the core cannot be reached when no source gives a mode', async () => {
    home.coreConfig = {};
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
      home.coreConfig = { ...home.coreConfig, mode: a.payload };
      return null;
    });
    fireEvent.click(screen.getByText('Global'));
    await waitFor(() => expect(callsOf('patch_ruruv_mode')).toHaveLength(2));
    await waitFor(() => expect(active()).toBe('global'));
    fireEvent.click(screen.getByText('Global'));
    expect(callsOf('patch_ruruv_mode')).toHaveLength(2);
  });
});

describe('trial start-up', () => {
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

describe('network settings card', () => {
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
    home.runState.tunCapable = true;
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

describe('current proxy card', () => {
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
    home.coreConfig = { mode: 'direct' };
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

describe('current proxy card choices and automatic checks', () => {
  function twoGroups() {
    const v = sampleView();
    v.groups = [{ ...v.groups[0], name: 'Streaming', now: 'Paris' }, v.groups[0]];
    return v;
  }

  it('moves a choice made before any profile to the current profile and keeps profiles apart', async () => {
    home.proxyView = twoGroups();
    home.profiles = { current: 'p1', items: [prfItem({ uid: 'p1', type: 'local', name: 'One' })] };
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
    home.profiles = { current: 'p2', items: [prfItem({ uid: 'p2', type: 'local', name: 'Two' })] };
    mount(<CurrentProxyCard />);
    await waitFor(() => expect(screen.getByTestId('current-node').textContent).toBe('Tokyo'));
  });

  it('checks the current node 100 ms after it is known and then once per interval', async () => {
    home.settings = { enable_auto_delay_detection: true, auto_delay_detection_interval_minutes: 0.2 };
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
