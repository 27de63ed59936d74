// @vitest-environment jsdom
import { renderHook, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import * as shell from '../test/fake-shell';
import { callsOf, renderPage, setUpPageTests } from '../test/page';
import { effectiveMixedPort, systemProxyAddress, useRulesData, useRuntimePortSource, useRuruvConfigData } from './app-data';

describe('effective mixed port', () => {
  it.each([
    [{ mixedPort: 7890 }, { 'mixed-port': 7891 }, { pelmar_mixed_port: 7892 }, { mixed_port: 7893 }, 7890],
    [{ mixedPort: 0 }, { 'mixed-port': 7891 }, undefined, undefined, 7891],
    [{ mixedPort: 70000 }, { 'mixed-port': '0' }, { pelmar_mixed_port: 7892 }, undefined, 7892],
    [undefined, undefined, {}, { mixed_port: 7893 }, 7893],
    [undefined, { 'mixed-port': 1.5 }, { pelmar_mixed_port: -1 }, { mixed_port: 'x' }, 7897],
  ])('%j %j %j %j -> %d', (core, runtime, settings, info, port) => {
    expect(effectiveMixedPort(core, runtime, settings, info)).toBe(port);
  });
});

describe('system proxy address', () => {
  it.each([
    [undefined, { server: '10.0.0.1:8080' }, '-'],
    [{ proxy_auto_config: true, proxy_host: '192.168.1.2' }, { server: '10.0.0.1:8080' }, '192.168.1.2:7897'],
    [{}, { server: '10.0.0.1:8080' }, '10.0.0.1:8080'],
    [{}, { server: ':8080' }, '127.0.0.1:7897'],
    [{}, { server: '-' }, '127.0.0.1:7897'],
    [{ proxy_host: '' }, undefined, '127.0.0.1:7897'],
  ])('%j with %j -> %s', (settings, osProxy, text) => {
    expect(systemProxyAddress(settings, osProxy, 7897)).toBe(text);
  });

  it('a data hook outside its provider names itself', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useRulesData())).toThrow('useRulesData must be used within AppDataProvider');
  });
});

// The generated configuration holds every node, so it is read for the port only once the
// running core has answered without one; a core that cannot answer counts as none.
describe('the generated configuration as the port source', () => {
  setUpPageTests();
  function Probe() {
    const { isRuruvConfigPending } = useRuruvConfigData();
    const runtime = useRuntimePortSource();
    return <span data-testid="probe">{isRuruvConfigPending ? 'pending' : String(runtime?.['mixed-port'] ?? 'none')}</span>;
  }
  it.each([
    { case: 'a core with its port', core: () => ({ mode: 'rule', mixedPort: 7001 }), shown: 'none', read: false },
    { case: 'a core without a port', core: () => ({ mode: 'rule' }), shown: '7002', read: true },
    { case: 'a core that cannot answer', core: () => Promise.reject(new Error('core down')), shown: '7002', read: true },
  ])('$case: $shown', async ({ core, shown, read }) => {
    shell.commands.set('plugin:mihomo|get_base_config', core);
    shell.commands.set('get_runtime_config', () => ({ 'mixed-port': 7002 }));
    renderPage(<Probe />);
    await waitFor(() => expect(screen.getByTestId('probe').textContent).toBe(shown));
    expect(callsOf('get_runtime_config').length > 0).toBe(read);
  });
});

// The rule list is megabytes with a large profile: a page that does not show it (the
// connections page) must not have it fetched and decoded on its thread.
describe('the rule list', () => {
  setUpPageTests();
  function Rules() {
    const { rules } = useRulesData();
    return <span data-testid="rules">{rules.length}</span>;
  }
  function Other() {
    const { isRuruvConfigPending } = useRuruvConfigData();
    return <span data-testid="other">{isRuruvConfigPending ? 'pending' : 'ready'}</span>;
  }
  it.each([
    { case: 'a page without rules', page: <Other />, id: 'other', shown: 'ready', read: 0 },
    { case: 'a page showing them', page: <Rules />, id: 'rules', shown: '2', read: 1 },
  ])('$case: read $read times', async ({ page, id, shown, read }) => {
    shell.commands.set('plugin:mihomo|get_base_config', () => ({ mode: 'rule', mixedPort: 7001 }));
    shell.commands.set('plugin:mihomo|get_rules', () => ({ rules: [{ type: 'MATCH' }, { type: 'MATCH' }] }));
    renderPage(page);
    await waitFor(() => expect(screen.getByTestId(id).textContent).toBe(shown));
    expect(callsOf('plugin:mihomo|get_rules')).toHaveLength(read);
  });
});
