// @vitest-environment jsdom
import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import * as shell from '../test/fake-shell';
import { changeLanguage } from '../services/i18n';
import { queryClient } from '../services/query';
import { useDiskLocales } from '../test/locales';
import { checkInfoPatch, useProxySelection, useRuruvInfo } from './core-hooks';

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});
beforeEach(() => {
  shell.resetShell();
  queryClient.clear();
});
afterEach(cleanup);

const wrapper = ({ children }: { children: ReactNode }) => (
  <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
);

describe('core settings patches', () => {
  it.each([
    [{ 'mixed-port': 7890 }, 'ok'],
    [{ secret: 'x' }, 'ok'],
    [{ 'allow-lan': true }, 'skip'],
    [{ port: 999 }, 'The port must be 1000 or higher'],
    [{ 'socks-port': 1000, 'tproxy-port': 65536 }, 'The port must be 65535 or lower'],
    [{ 'redir-port': null, 'external-controller': '127.0.0.1:9090' }, 'ok'],
  ])('%j -> %s', (patch, expected) => {
    if (expected === 'ok' || expected === 'skip') expect(checkInfoPatch(patch)).toBe(expected);
    else expect(() => checkInfoPatch(patch)).toThrow(expected);
  });

  it('patchInfo sends an accepted patch, refreshes info and core settings, and sends nothing for other keys', async () => {
    shell.commands.set('get_ruruv_info', () => ({ mixed_port: 7897 }));
    shell.commands.set('patch_ruruv_config', () => null);
    const { result } = renderHook(() => useRuruvInfo(), { wrapper });
    await waitFor(() => expect(result.current.ruruvInfo).toEqual({ mixed_port: 7897 }));
    const reads = () => shell.calls.filter((c) => c.cmd === 'get_ruruv_info').length;
    const before = reads();
    await act(() => result.current.patchInfo({ 'allow-lan': true }));
    expect(shell.calls.some((c) => c.cmd === 'patch_ruruv_config')).toBe(false);
    await act(() => result.current.patchInfo({ 'mixed-port': 7899 }));
    expect(shell.calls.find((c) => c.cmd === 'patch_ruruv_config')?.args).toEqual({ payload: { 'mixed-port': 7899 } });
    expect(reads()).toBeGreaterThan(before);
  });
});

describe('proxy selection', () => {
  it('unfixes only when the chosen node is the fixed one, and hands a failure to onError', async () => {
    shell.commands.set('switch_proxy_node', (a) => {
      if (a.proxyName === 'bad') throw { code: 'CORE_NOT_RUNNING', detail: 'down' };
      return null;
    });
    const onError = vi.fn();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => useProxySelection({ onError }), { wrapper });
    await act(() => result.current.select('Auto', 'HK', 'HK'));
    await act(() => result.current.select('Auto', 'JP', 'HK'));
    await act(() => result.current.select('Auto', 'bad'));
    const sent = shell.calls.filter((c) => c.cmd === 'switch_proxy_node').map((c) => c.args);
    expect(sent).toEqual([
      { groupName: 'Auto', proxyName: 'HK', unfix: true },
      { groupName: 'Auto', proxyName: 'JP', unfix: false },
      { groupName: 'Auto', proxyName: 'bad', unfix: false },
    ]);
    expect(onError).toHaveBeenCalledWith({ code: 'CORE_NOT_RUNNING', detail: 'down' });
    errors.mockRestore();
  });
});
