// @vitest-environment jsdom
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { renderPage, setUpPageTests } from '../../test/page';
import { notRunningState } from '../../providers/core-hooks';
import type { ProxyViewV1 } from '../../services/cmds';
import { makeView } from './fixture';
import ProxiesPage from './ProxiesPage';

setUpPageTests();

// jsdom lays nothing out: a 600 px viewport whose rows measure 50 px.
const saved = (['clientHeight', 'offsetHeight'] as const).map(
  (p) => [p, Object.getOwnPropertyDescriptor(HTMLElement.prototype, p)] as const,
);
beforeAll(async () => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 50 });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterAll(() => saved.forEach(([p, d]) => d && Object.defineProperty(HTMLElement.prototype, p, d)));

let view: ProxyViewV1;
let mode: string;
let profiles: { current: string | null; items: { uid: string; type: string }[] };

beforeEach(() => {
  localStorage.clear();
  mode = 'rule';
  profiles = { current: 'p1', items: [{ uid: 'p1', type: 'remote' }] };
  view = makeView({
    nodes: [{ name: 'HK' }, { name: 'JP' }, { name: 'US' }],
    groups: [
      { name: 'Auto', type: 'URLTest', members: ['HK', 'JP'], now: 'JP', fixed: 'JP' },
      { name: 'Balance', type: 'LoadBalance', members: ['HK', 'US'], now: 'HK' },
    ],
  });
  const answers: Record<string, () => unknown> = {
    get_proxy_view: () => view,
    'plugin:mihomo|get_base_config': () => ({ mode }),
    get_profiles: () => profiles,
    get_runtime_state: () => ({ ...notRunningState, mode: 'Sidecar' }),
    get_sidecar_failure: () => ({ revision: 0, detail: null }),
    get_pending_failures: () => [],
    get_pelmar_config: () => ({ proxy_layout_column: 1, enable_hover_jump_navigator: false }),
    'plugin:mihomo|get_rules': () => ({ rules: [] }),
    'plugin:mihomo|get_rule_providers': () => ({ providers: {} }),
    get_sys_proxy: () => ({ enable: false, server: '' }),
    switch_proxy_node: () => null,
    patch_ruruv_mode: () => null,
  };
  for (const [k, v] of Object.entries(answers)) shell.commands.set(k, v);
});

const mount = () => renderPage(<ProxiesPage />, { router: 'outside' });

const member = async (name: string, group: string) => {
  const all = await screen.findAllByTestId('proxy-member');
  const hit = all.find((e) => e.dataset.name === name && e.closest('[data-index]') && e.textContent);
  if (!hit) throw new Error(`no row ${name} in ${group}`);
  return hit;
};
const openGroup = async (name: string) => {
  const headers = await screen.findAllByTestId('group-header');
  fireEvent.click(headers.find((h) => h.dataset.group === name && h.closest('[data-testid="sticky-header"]'))!);
};

describe('proxies page', () => {
  it('releases the pin with a click on the fixed member and sends false otherwise', async () => {
    localStorage.setItem('proxy-head-state', JSON.stringify({ p1: { Auto: { open: true } } }));
    mount();
    fireEvent.click(await member('JP', 'Auto'));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === 'switch_proxy_node')).toHaveLength(1));
    fireEvent.click(await member('HK', 'Auto'));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === 'switch_proxy_node')).toHaveLength(2));
    expect(shell.calls.filter((c) => c.cmd === 'switch_proxy_node').map((c) => c.args)).toEqual([
      { groupName: 'Auto', proxyName: 'JP', unfix: true },
      { groupName: 'Auto', proxyName: 'HK', unfix: false },
    ]);
  });

  it('ignores clicks on the members of a load-balance group', async () => {
    localStorage.setItem('proxy-head-state', JSON.stringify({ p1: { Balance: { open: true } } }));
    mount();
    fireEvent.click(await member('US', 'Balance'));
    await new Promise((r) => setTimeout(r, 50));
    expect(shell.calls.filter((c) => c.cmd === 'switch_proxy_node')).toEqual([]);
  });

  it('opens a group from its header and keeps that per profile', async () => {
    mount();
    await openGroup('Balance');
    await member('US', 'Balance');
    await waitFor(() => expect(JSON.parse(localStorage.getItem('proxy-head-state')!).p1.Balance.open).toBe(true));
  });

  it('draws the group jump strip after the list, one button per group header, and jumps from it', async () => {
    shell.commands.set('get_pelmar_config', () => ({ proxy_layout_column: 1, hover_jump_navigator_delay: 0 }));
    mount();
    await screen.findAllByTestId('group-header');
    const strip = await screen.findByTestId('jump-strip');
    const buttons = [...strip.querySelectorAll('button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['A', 'B']);
    const list = screen.getByTestId('proxy-list');
    const scrolled = vi.fn();
    list.scrollTo = scrolled as unknown as typeof list.scrollTo;
    fireEvent.click(buttons[1]);
    await waitFor(() => expect(scrolled).toHaveBeenCalled());
  });

  it('stores the place a scroll reached, for the next visit, once the scroll settles', async () => {
    const names = Array.from({ length: 60 }, (_, i) => `n${i}`);
    view = makeView({ nodes: names.map((name) => ({ name })), groups: [{ name: 'Auto', members: names }] });
    localStorage.setItem('proxy-head-state', JSON.stringify({ p1: { Auto: { open: true } } }));
    mount();
    await member('n0', 'Auto');
    const list = screen.getByTestId('proxy-list');
    let top = 0;
    Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      top = 1200;
      fireEvent.scroll(list);
      top = 1500;
      fireEvent.scroll(list);
      await vi.advanceTimersByTimeAsync(1000);
    } finally {
      vi.useRealTimers();
    }
    expect(JSON.parse(localStorage.getItem('proxy-scroll-positions')!)).toEqual({ 'rule:normal': 1500 });
  });

  it('colours each delay by its band and marks the selected and the missing member', async () => {
    view = makeView({
      nodes: [
        { name: 'Fast', history: [100] },
        { name: 'Fair', history: [300] },
        { name: 'Slow', history: [500] },
      ],
      groups: [{ name: 'Auto', members: ['Fast', 'Fair', 'Slow', '?Gone'], now: 'Fair' }],
    });
    localStorage.setItem('proxy-head-state', JSON.stringify({ p1: { Auto: { open: true } } }));
    mount();
    const delays = await Promise.all(
      ['Fast', 'Fair', 'Slow'].map(async (n) => (await member(n, 'Auto')).querySelector('[data-testid="delay"]')!),
    );
    expect(delays.map((d) => [d.textContent, d.getAttribute('data-colour')])).toEqual([
      ['100', 'success'],
      ['300', 'primary'],
      ['500', 'warning'],
    ]);
    // The classes the page sets carry the palette's colours.
    const colours = delays.map((d) => getComputedStyle(d).color);
    expect(new Set(colours).size).toBe(3);
    expect((await member('Fair', 'Auto')).dataset.selected).toBe('true');
    expect((await member('Fast', 'Auto')).dataset.selected).toBe('false');
    const gone = await member('Gone', 'Auto');
    expect(gone.hasAttribute('data-unresolved')).toBe(true);
    expect(getComputedStyle(gone).opacity).toBe('0.5');
  });

  it('shows "Direct Mode" in direct mode even without profiles', async () => {
    mode = 'direct';
    profiles = { current: null, items: [] };
    mount();
    await screen.findByText('Direct Mode');
  });

  it('names the missing subscription and puts an unknown mode back to rule', async () => {
    mode = 'Weird';
    profiles = { current: 'm', items: [{ uid: 'm', type: 'merge' }] };
    mount();
    await screen.findByText('No subscription imported');
    await waitFor(() =>
      expect(shell.calls.filter((c) => c.cmd === 'patch_ruruv_mode').map((c) => c.args)).toEqual([{ payload: 'rule' }]),
    );
  });
});
