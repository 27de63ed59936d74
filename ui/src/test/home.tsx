import { act } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, vi } from 'vitest';

import * as shell from './fake-shell';
import { renderPage, setUpPageTests } from './page';
import { notRunningState } from '../providers/core-hooks';
import { setPreloadedSettings } from '../providers/settings';
import type { IPelmar, IProfiles, ProxyViewV1, RunStateView } from '../services/cmds';
import { getNotices } from '../services/notice';
import { queryClient } from '../services/query';

// The home page tests' backend: settings, core configuration, run state, profiles and proxy
// view as the fake shell answers them, fresh for every test.
export const home = {} as {
  settings: IPelmar;
  coreConfig: Record<string, unknown>;
  runState: RunStateView;
  profiles: IProfiles;
  proxyView: ProxyViewV1;
};

const caps = { udp: true, xudp: false, tfo: true, mptcp: false, smux: false };
export function sampleView(): ProxyViewV1 {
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
export async function stepUntil(check: () => void, limitMs = 3_000) {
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

export function mount(ui: ReactNode) {
  setPreloadedSettings(home.settings);
  queryClient.clear();
  return renderPage(ui, { router: 'inside' });
}

export const noticeOf = (type: string) => getNotices().filter((n) => n.type === type);

// Call at the top of a home test file, before its own hooks.
export function setUpHomeTests() {
  setUpPageTests();
  beforeEach(() => {
    localStorage.clear();
    home.settings = { enable_tun_mode: true };
    home.coreConfig = { mode: 'rule', mixedPort: 7897 };
    home.runState = { ...notRunningState, mode: 'Sidecar', service: 'notInstalled', sidecarAllowed: true };
    home.profiles = { current: null, items: [] };
    home.proxyView = sampleView();
    const table: Record<string, (a: Record<string, unknown>) => unknown> = {
      get_pelmar_config: () => home.settings,
      patch_pelmar_config: (a) => {
        home.settings = { ...home.settings, ...(a.payload as IPelmar) };
        return null;
      },
      get_runtime_state: () => home.runState,
      get_pending_failures: () => [],
      get_sidecar_failure: () => ({ revision: 0, detail: null }),
      get_profiles: () => home.profiles,
      get_proxy_view: () => home.proxyView,
      get_sys_proxy: () => ({ enable: false, server: '' }),
      get_ruruv_mode: () => 'rule',
      get_runtime_config: () => ({}),
      get_ruruv_info: () => ({ mixed_port: 7897 }),
      get_app_uptime: () => 3723_000,
      get_system_info: () => ({ system_name: 'Linux', system_version: 'Linux Debian 12' }),
      'plugin:app|version': () => '1.4.0',
      'plugin:app|name': () => 'Tarnwick',
      'plugin:mihomo|get_base_config': () => home.coreConfig,
      'plugin:mihomo|get_rules': () => ({ rules: [{}, {}, {}] }),
      'plugin:mihomo|get_rule_providers': () => ({ providers: {} }),
      'plugin:mihomo|get_version': () => ({ meta: true, version: 'v1.19.0' }),
    };
    for (const [k, v] of Object.entries(table)) shell.commands.set(k, v);
  });
}
