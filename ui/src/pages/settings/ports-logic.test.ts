import { describe, expect, it } from 'vitest';

import type { ProxyViewV1 } from '../../services/cmds';
import {
  checkPorts,
  emptyTunnelForm,
  firstResolvingMember,
  groupMembers,
  isTunnelPort,
  normaliseLocalAddress,
  normaliseTargetAddress,
  portFieldValue,
  portsFormFrom,
  randomPort,
  tunnelFromForm,
  tunnelsFrom,
} from './ports-logic';

const M = 'settings.modals.ruruvPort.messages.';
const T = 'settings.sections.ruruv.form.fields.tunnels.messages.';

describe('ports form', () => {
  it('takes the stored ports, then the core info mixed port, then the defaults', () => {
    expect(portsFormFrom({}, undefined)).toEqual({
      mixedPort: 7897,
      socks: { enabled: false, port: 7898 },
      http: { enabled: false, port: 7899 },
      redir: { enabled: false, port: 7895 },
      tproxy: { enabled: false, port: 7896 },
    });
    expect(portsFormFrom({}, { mixed_port: 7000 }).mixedPort).toBe(7000);
    const f = portsFormFrom(
      { pelmar_mixed_port: 7001, pelmar_socks_enabled: true, pelmar_socks_port: 7002, pelmar_port: 7003 },
      { mixed_port: 7000 },
    );
    expect(f.mixedPort).toBe(7001);
    expect(f.socks).toEqual({ enabled: true, port: 7002 });
    expect(f.http).toEqual({ enabled: false, port: 7003 });
  });

  it.each([
    ['12345', 12345],
    ['123456', 12345],
    ['78a9', 789],
    ['abc', 0],
    ['', 0],
    ['08080', 8080],
  ])('a port field given %j keeps %d', (typed, kept) => expect(portFieldValue(typed)).toBe(kept));

  it('draws random ports from 1025 to 65535', () => {
    expect(randomPort(() => 0)).toBe(1025);
    expect(randomPort(() => 0.9999999999)).toBe(65535);
  });

  const base = portsFormFrom({ pelmar_mixed_port: 7897 }, undefined);
  it.each([
    ['the defaults', base, null],
    ['an emptied disabled SOCKS port', { ...base, socks: { enabled: false, port: 0 } }, M + 'invalidPort'],
    ['a hidden tproxy port above 65535', { ...base, tproxy: { enabled: false, port: 70000 } }, M + 'invalidPort'],
    ['a mixed port of 0', { ...base, mixedPort: 0 }, M + 'invalidPort'],
    ['an enabled HTTP listener on the mixed port', { ...base, http: { enabled: true, port: 7897 } }, M + 'duplicatePort'],
    [
      'two enabled listeners on one port',
      { ...base, socks: { enabled: true, port: 9000 }, redir: { enabled: true, port: 9000 } },
      M + 'duplicatePort',
    ],
    [
      'two disabled listeners on the mixed port',
      { ...base, socks: { enabled: false, port: 7897 }, http: { enabled: false, port: 7897 } },
      null,
    ],
  ])('checks %s', (_name, form, expected) => expect(checkPorts(form)).toBe(expected));
});

describe('tunnel addresses', () => {
  it.each([
    ['LocalHost', 'localhost'],
    ['0.0.0.0', '0.0.0.0'],
    [' 127.0.0.1 ', '127.0.0.1'],
    ['10.1.2.3', '10.1.2.3'],
    ['172.16.0.1', '172.16.0.1'],
    ['172.31.255.255', '172.31.255.255'],
    ['192.168.1.1', '192.168.1.1'],
    ['[::1]', '::1'],
    ['::', '::'],
    ['fd00::1', 'fd00::1'],
    ['fe80::1', 'fe80::1'],
    ['8.8.8.8', null],
    ['172.32.0.1', null],
    ['2001:db8::1', null],
    ['example.lan', null],
    ['127.0.0.256', null],
    ['127.00.0.1', null],
    ['1::2::3', null],
  ])('local listen address %j gives %j', (text, expected) => expect(normaliseLocalAddress(text)).toBe(expected));

  it.each([
    ['8.8.8.8', '8.8.8.8'],
    ['LOCALHOST', 'localhost'],
    ['[2001:4860:4860::8888]', '2001:4860:4860::8888'],
    ['dns.google', 'dns.google'],
    ['intranet', 'intranet'],
    ['my-host.example.com', 'my-host.example.com'],
    ['bad_host.com', null],
    ['a..b', null],
    ['', null],
    ['http://x', null],
  ])('target address %j gives %j', (text, expected) => expect(normaliseTargetAddress(text)).toBe(expected));

  it.each([
    ['0', true],
    ['53', true],
    ['65535', true],
    ['65536', false],
    ['053', false],
    ['-1', false],
    ['1.5', false],
    ['', false],
  ])('tunnel port %j is %s', (text, ok) => expect(isTunnelPort(text)).toBe(ok));
});

const view = {
  schemaVersion: 1,
  groups: [
    {
      name: 'Select',
      members: [
        { kind: 'unresolved', name: 'gone', reason: 'missing' },
        { kind: 'node', name: 'HK', recordId: 'r1' },
        { kind: 'node', name: 'HK', recordId: 'r2' },
        { kind: 'group', name: 'Auto' },
      ],
    },
    { name: 'Empty', members: [{ kind: 'unresolved', name: 'x', reason: 'missing' }] },
  ],
  records: {
    r1: { name: 'HK', source: { kind: 'core', proxyName: 'HK' } },
    r2: { name: 'HK', source: { kind: 'core', proxyName: 'HK' } },
  },
} as unknown as ProxyViewV1;

describe('tunnel form', () => {
  const filled = { ...emptyTunnelForm(), localAddr: '127.0.0.1', localPort: '6553', targetAddr: '8.8.8.8', targetPort: '53' };

  it('builds an entry without proxy when no node is bound', () => {
    expect(tunnelFromForm(filled, view)).toEqual({ network: ['tcp', 'udp'], address: '127.0.0.1:6553', target: '8.8.8.8:53' });
  });

  it('brackets IPv6 hosts and takes a single protocol', () => {
    expect(
      tunnelFromForm({ ...filled, localAddr: '[::1]', targetAddr: '2001:db8::2', protocol: 'udp', localPort: '0' }, view),
    ).toEqual({ network: ['udp'], address: '[::1]:0', target: '[2001:db8::2]:53' });
  });

  it.each([
    ['an empty field', { targetPort: ' ' }, T + 'incomplete'],
    ['a public local address', { localAddr: '1.1.1.1' }, T + 'invalidLocalAddr'],
    ['a bad local port', { localPort: '70000' }, T + 'invalidLocalPort'],
    ['a bad target address', { targetAddr: 'a b' }, T + 'invalidTargetAddr'],
    ['a bad target port', { targetPort: '0053' }, T + 'invalidTargetPort'],
  ])('refuses %s', (_n, patch, error) => expect(tunnelFromForm({ ...filled, ...patch }, view)).toEqual({ error }));

  it('binds the second of two same-named nodes and refuses a binding the group lost', () => {
    const members = groupMembers(view, 'Select');
    expect(members.map((m) => m.binding?.occurrence ?? null)).toEqual([null, 0, 1, 0]);
    expect(firstResolvingMember(view, 'Select')).toEqual({ kind: 'node', name: 'HK', source: 'core', occurrence: 0 });
    expect(firstResolvingMember(view, 'Empty')).toBeNull();
    const second = members[2].binding;
    expect(tunnelFromForm({ ...filled, group: 'Select', node: second }, view)).toMatchObject({ proxy: 'HK' });
    const lost = { ...view, groups: [{ ...view.groups[0], members: view.groups[0].members.slice(0, 2) }] } as ProxyViewV1;
    expect(tunnelFromForm({ ...filled, group: 'Select', node: second }, lost)).toEqual({ error: T + 'incomplete' });
  });

  it('keeps every stored tunnel, the short text form too', () => {
    const stored = ['tcp/udp,127.0.0.1:6553,114.114.114.114:53,proxy', { network: ['tcp'], address: ':1', target: 'a:2' }];
    expect(tunnelsFrom({ tunnels: stored })).toEqual(stored);
    expect(tunnelsFrom({})).toEqual([]);
  });
});
