// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { callsOf, noticeKeys } from '../../test/page';
import { useStoreDispatch } from '../../providers/app-store';
import type { IPelmar, IPelmarTestItem } from '../../services/cmds';
import { getNotices } from '../../services/notice';
import IpInfoCard from './cards/IpInfoCard';
import { TestCard } from './cards/TestCard';
import RuruvInfoCard from './cards/RuruvInfoCard';
import SystemInfoCard from './cards/SystemInfoCard';
import { home, mount, noticeOf, setUpHomeTests, stepUntil } from '../../test/home';

setUpHomeTests();

describe('information cards', () => {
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
    home.coreConfig = core;
    shell.commands.set('get_runtime_config', () => runtime);
    mount(<RuruvInfoCard />);
    await waitFor(() => expect(screen.getByTestId('core-mixed-port').textContent).toBe(`Mixed Port${shown}`));
    await waitFor(() => expect(screen.getByTestId('core-version').textContent).toBe('Core Versionv1.19.0 Mihomo'));
    expect(callsOf('get_runtime_config').length > 0).toBe(readsRuntime);
  });

  it('system card: the OS named once, and the running mode clickable only in sidecar mode', async () => {
    home.runState.mode = 'Service';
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
    home.settings.auto_check_update = false;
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

describe('IP card auto refresh', () => {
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

describe('website tests card', () => {
  const items = () => screen.queryAllByTestId('test-item').map((e) => within(e).getByTestId('test-item-name').textContent);
  const written = () => callsOf('patch_pelmar_config').map((a) => (a.payload as IPelmar).test_list as IPelmarTestItem[]);
  function TestAllButton() {
    const dispatch = useStoreDispatch();
    return <button onClick={() => dispatch({ type: 'testAll/requested' })}>run all</button>;
  }

  it('writes the default list once when the settings hold none, and keeps an empty list empty', async () => {
    home.settings = { test_list: null };
    mount(<TestCard />);
    await waitFor(() => expect(written()).toHaveLength(1));
    expect(written()[0].map((i) => i.name)).toEqual(['Apple', 'GitHub', 'Google', 'Youtube']);
    expect(items()).toEqual(['Apple', 'GitHub', 'Google', 'Youtube']);
    cleanup();

    home.settings = { test_list: [] };
    shell.calls.length = 0;
    mount(<TestCard />);
    await screen.findByTestId('test-grid');
    expect(items()).toEqual([]);
    expect(written()).toEqual([]);
  });

  it('tests every item when the test-all counter moves, not when an item first shows', async () => {
    home.settings = {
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
    home.settings = { test_list: [{ uid: 'a', name: 'One', icon: '', url: 'https://one.test' }] };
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
    home.settings = { test_list: [{ uid: 'a', name: 'One', icon: '', url: 'https://one.test' }] };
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
