// @vitest-environment jsdom
import '../../services/dates';

import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { callsOf, setUpPageTests } from '../../test/page';
import { forgetSearchesForTest } from '../../components/base/search-memory';
import { AppDataProvider } from '../../providers/app-data';
import { AppStoreProvider } from '../../providers/app-store';
import { notRunningState } from '../../providers/core-hooks';
import { getNotices } from '../../services/notice';
import RulesPage from './RulesPage';

setUpPageTests();

const saved = (['clientHeight', 'offsetHeight'] as const).map(
  (p) => [p, Object.getOwnPropertyDescriptor(HTMLElement.prototype, p)] as const,
);
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 40 });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterAll(() => saved.forEach(([p, d]) => d && Object.defineProperty(HTMLElement.prototype, p, d)));

let rules: Record<string, unknown>[];
let providers: Record<string, Record<string, unknown>>;

beforeEach(() => {
  forgetSearchesForTest();
  localStorage.clear();
  rules = [
    { type: 'DomainSuffix', payload: 'example.org', proxy: 'Proxy', size: -1 },
    { type: 'RuleSet', payload: 'ads', proxy: 'REJECT', size: 2 },
    { type: 'Match', payload: '', proxy: 'Proxy', size: -1 },
  ];
  const provider = (name: string) => ({
    name,
    type: 'Rule',
    behavior: 'Domain',
    format: 'YamlRule',
    ruleCount: 2,
    vehicleType: 'HTTP',
    updatedAt: '2024-01-01T00:00:00Z',
  });
  providers = { b: provider('b'), a: provider('a'), ab: provider('ab') };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    'plugin:mihomo|get_rules': () => ({ rules }),
    'plugin:mihomo|get_rule_providers': () => ({ providers }),
    'plugin:mihomo|update_rule_provider': ({ providerName }) => {
      providers[providerName as string].updatedAt = new Date().toISOString();
      return null;
    },
    sync_runtime_providers: () => null,
    get_proxy_view: () => ({ groups: [], records: {}, providers: [], providerState: 'ready' }),
    'plugin:mihomo|get_base_config': () => ({ mode: 'rule' }),
    get_runtime_state: () => ({ ...notRunningState, mode: 'Sidecar' }),
    get_sidecar_failure: () => ({ revision: 0, detail: null }),
    get_pending_failures: () => [],
    get_pelmar_config: () => ({}),
    get_sys_proxy: () => ({ enable: false, server: '' }),
  };
  for (const [k, v] of Object.entries(answers)) shell.commands.set(k, v);
});

function mount(client = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <AppStoreProvider>
          <AppDataProvider>
            <RulesPage />
          </AppDataProvider>
        </AppStoreProvider>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const lines = () =>
  screen.getAllByTestId('rule-row').map((r) => [r.dataset.line, within(r).getByTestId('rule-payload').textContent]);
const count = (cmd: string) => callsOf(cmd).length;

describe('rules page', () => {
  it('lists the rules with their line numbers, "-" for an empty payload, and searches payloads', async () => {
    mount();
    await waitFor(() => expect(screen.getAllByTestId('rule-row')).toHaveLength(3));
    expect(lines()).toEqual([
      ['1', 'example.org'],
      ['2', 'ads'],
      ['3', '-'],
    ]);
    const proxies = screen.getAllByTestId('rule-proxy');
    expect(proxies[0].dataset.colour).toBe(proxies[2].dataset.colour);
    expect(proxies[1].dataset.colour).toBe('error');

    fireEvent.change(screen.getByPlaceholderText('Filter conditions'), { target: { value: 'ads' } });
    expect(lines()).toEqual([['2', 'ads']]);
    fireEvent.change(screen.getByPlaceholderText('Filter conditions'), { target: { value: 'nothing' } });
    expect(screen.getByText('Empty')).toBeTruthy();
  });

  it('offers the way back to the top once the list is scrolled past its first rows, and not at the top', async () => {
    mount();
    await waitFor(() => expect(screen.getAllByTestId('rule-row')).toHaveLength(3));
    const list = screen.getByTestId('rules-list').firstElementChild as HTMLElement;
    const scrollTo = (top: number) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    };
    scrollTo(60);
    expect(screen.queryByTestId('back-to-top')).toBeNull();
    scrollTo(400);
    await waitFor(() => expect(screen.getByTestId('back-to-top')).toBeTruthy());
    // Still scrolling: the way back goes as soon as the list is near its top again.
    scrollTo(20);
    await waitFor(() => expect(screen.queryByTestId('back-to-top')).toBeNull());
  });

  it('fetches the rules again when it opens, though the cached ones are still fresh', async () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const first = mount(client);
    await waitFor(() => expect(screen.getAllByTestId('rule-row')).toHaveLength(3));
    first.unmount();
    const before = count('plugin:mihomo|get_rules');
    rules = [{ type: 'Match', payload: '', proxy: 'DIRECT', size: -1 }];
    mount(client);
    await waitFor(() => expect(count('plugin:mihomo|get_rules')).toBeGreaterThan(before));
    await waitFor(() => expect(lines()).toEqual([['1', '-']]));
  });

  it('lists the rule providers by name and updates one, then refetches rules and providers', async () => {
    mount();
    fireEvent.click(await screen.findByTestId('rule-provider-button'));
    const cards = () => screen.getAllByTestId('rule-provider-card');
    expect(cards().map((c) => c.dataset.name)).toEqual(['a', 'ab', 'b']);
    expect(within(cards()[0]).getByTestId('rule-provider-updated').textContent).toMatch(/ago/);

    const rulesBefore = count('plugin:mihomo|get_rules');
    const providersBefore = count('plugin:mihomo|get_rule_providers');
    fireEvent.click(within(cards()[1]).getByTestId('rule-provider-update'));
    await waitFor(() => expect(getNotices().map((n) => n.type)).toEqual(['success']));
    expect(callsOf('plugin:mihomo|update_rule_provider')).toEqual([{ providerName: 'ab' }]);
    expect(count('plugin:mihomo|get_rules')).toBeGreaterThan(rulesBefore);
    expect(count('plugin:mihomo|get_rule_providers')).toBeGreaterThan(providersBefore);
    expect(count('sync_runtime_providers')).toBe(1);
  });

  it('reports a provider that fails to update', async () => {
    shell.commands.set('plugin:mihomo|update_rule_provider', () => Promise.reject(new Error('no route to host')));
    mount();
    fireEvent.click(await screen.findByTestId('rule-provider-button'));
    fireEvent.click(within(screen.getAllByTestId('rule-provider-card')[0]).getByTestId('rule-provider-update'));
    await waitFor(() => expect(getNotices().map((n) => n.type)).toEqual(['error']));
    expect(JSON.stringify(getNotices()[0].content)).toContain('no route to host');
  });

  it('hides the provider trigger while the core has no rule provider', async () => {
    providers = {};
    mount();
    await waitFor(() => expect(screen.getAllByTestId('rule-row')).toHaveLength(3));
    expect(screen.queryByTestId('rule-provider-button')).toBeNull();
  });
});
