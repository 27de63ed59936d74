// @vitest-environment jsdom
import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import { effectiveMixedPort, systemProxyAddress, useRulesData } from './app-data';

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
