import { describe, expect, it } from 'vitest';

import { isCidr, routeExcludeInvalid, tunDefaults, tunFormFrom, tunPatch } from './tun-logic';

describe('TUN form', () => {
  it('opens with every default when the runtime configuration has no tun section', () => {
    expect(tunFormFrom({ 'mixed-port': 1 }, false)).toEqual(tunDefaults(false));
    expect(tunFormFrom(null, true).device).toBe('utun1024');
  });

  it('reads the stored keys and joins the route excludes', () => {
    const f = tunFormFrom(
      { tun: { stack: 'gVisor', 'auto-route': false, 'route-exclude-address': ['10.0.0.0/8', 'fd00::/8'], mtu: 9000 } },
      false,
    );
    expect(f).toMatchObject({
      stack: 'gVisor',
      autoRoute: false,
      routeExclude: '10.0.0.0/8,fd00::/8',
      mtu: 9000,
      device: 'Mihomo',
    });
  });

  it('saves an emptied DNS hijack as an empty list and two entries as two', () => {
    const d = tunDefaults(false);
    expect(tunPatch({ ...d, dnsHijack: [''] }, false)['dns-hijack']).toEqual([]);
    expect(tunPatch({ ...d, dnsHijack: 'any:53,tcp://any:53'.split(',') }, false)['dns-hijack']).toEqual([
      'any:53',
      'tcp://any:53',
    ]);
  });

  it('fills an empty device and a missing MTU with the defaults', () => {
    const p = tunPatch({ ...tunDefaults(false), device: '', mtu: '' }, false);
    expect(p).toMatchObject({ device: 'Mihomo', mtu: 1500, 'dns-mode': '', 'route-exclude-address': [] });
  });

  it('checks the route excludes only while Auto Route is on', () => {
    const bad = { ...tunDefaults(false), routeExclude: '10.0.0.0/8; nonsense\n' };
    expect(routeExcludeInvalid(bad)).toBe(true);
    expect(routeExcludeInvalid({ ...bad, autoRoute: false })).toBe(false);
    expect(tunPatch({ ...bad, autoRoute: false }, false)['route-exclude-address']).toEqual(['10.0.0.0/8', 'nonsense']);
  });

  it.each([
    ['192.168.0.0/16', true],
    ['10.0.0.1/32', true],
    ['10.0.0.1/33', false],
    ['10.0.0.1', false],
    ['fd00::/8', true],
    ['::/0', true],
    ['fd00::/129', false],
    ['example.com/8', false],
  ])('%j is a CIDR block: %s', (entry, ok) => {
    expect(isCidr(entry)).toBe(ok);
  });
});
