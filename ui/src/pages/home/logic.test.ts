import { describe, expect, it } from 'vitest';

import type { ProxyGroupView, ProxyNodeView, ProxyViewV1 } from '../../services/cmds';
import { DelayManager } from '../../services/delay-manager';
import {
  autoCheckInterval,
  candidateGroups,
  cardFlags,
  countryFlag,
  currentMember,
  currentMode,
  delayStatus,
  formatUptime,
  groupInUse,
  listedMembers,
  osInfoText,
  type Resolved,
  runningCase,
  sortMembers,
  sourceHost,
  systemProxyIndicator,
  totalFigure,
  usedPercent,
  visibleCards,
} from './logic';

const caps = { udp: false, xudp: false, tfo: false, mptcp: false, smux: false };
const group = (name: string, type = 'Selector', extra: Partial<ProxyGroupView> = {}): ProxyGroupView => ({
  name,
  type,
  history: [],
  members: [],
  ...caps,
  ...extra,
});
const node = (name: string, delays: number[] = []): ProxyNodeView => ({
  recordId: `r:${name}`,
  name,
  type: 'Shadowsocks',
  history: delays.map((delay) => ({ time: '', delay })),
  source: { kind: 'core', proxyName: name },
  ...caps,
});
function view(groups: ProxyGroupView[], nodes: ProxyNodeView[] = [], extra: Partial<ProxyViewV1> = {}): ProxyViewV1 {
  return {
    schemaVersion: 1,
    orderSource: 'runtime',
    providerState: 'ready',
    global: null,
    direct: null,
    groups,
    records: Object.fromEntries(nodes.map((n) => [n.recordId, n])),
    standalone: [],
    providers: [],
    ...extra,
  };
}

describe('card flags', () => {
  it('uses the defaults without a stored object, and a stored object whole', () => {
    expect(visibleCards(cardFlags(undefined))).toEqual([
      'profile',
      'proxy',
      'network',
      'mode',
      'traffic',
      'test',
      'ip',
      'ruruvinfo',
      'systeminfo',
    ]);
    expect(visibleCards(cardFlags({ home_cards: { profile: true } }))).toEqual(['profile']);
    expect(visibleCards(cardFlags({ home_cards: { profile: false, ip: false } }))).toEqual([]);
    // "info" is a flag without a card.
    expect(visibleCards(cardFlags({ home_cards: { info: true, mode: true } }))).toEqual(['mode']);
  });
});

describe('profile card figures', () => {
  it.each([
    ['https://sub.example:8443/s', 'sub.example:8443'],
    ['ftp://files.example/x', 'local'],
    ['not an address', 'local'],
    [undefined, undefined],
  ])('source host of %s', (url, host) => expect(sourceHost(url)).toBe(host));

  it.each([
    [{ upload: 0, download: 0, total: 0 }, 0],
    [{ upload: 1, download: 2, total: 10 }, 30],
    [{ upload: 37, download: 0, total: 100 }, 37],
    [{ upload: 80, download: 80, total: 100 }, 100],
    [{ upload: 5, download: 5, total: -1 }, 0],
    [undefined, 0],
  ])('used share of %o is %d%%', (extra, percent) => expect(usedPercent(extra)).toBe(percent));
});

describe('proxy mode', () => {
  it('prefers the mode being sent, then the core, then the saved one, then the generated one', () => {
    expect(currentMode('direct', 'rule', 'global', 'rule')).toBe('direct');
    expect(currentMode(undefined, 'RULE', 'global', 'direct')).toBe('rule');
    expect(currentMode(undefined, 'bogus', 'Global', 'direct')).toBe('global');
    expect(currentMode(undefined, undefined, undefined, 'Direct')).toBe('direct');
    expect(currentMode(undefined, undefined, 'nope', undefined)).toBeUndefined();
  });
});

describe('system proxy indicator', () => {
  const sys = { enable: true, server: '127.0.0.1:7897' };
  it.each([
    ['on and pointing here', {}, sys, 7897, true],
    ['pointing at another port', {}, sys, 7890, false],
    ['off', {}, { ...sys, enable: false }, 7897, false],
    ['another host setting', { proxy_host: '10.0.0.2' }, sys, 7897, false],
    ['automatic configuration with no known server port', { proxy_auto_config: true }, sys, 7897, false],
  ])('%s', (_, settings, s, port, expected) => {
    expect(systemProxyIndicator(settings, s, { enable: true, url: 'http://127.0.0.1:1/commands/pac' }, port, undefined)).toBe(
      expected,
    );
  });
  it('accepts the automatic configuration that names the local server', () => {
    const auto = { enable: true, url: 'http://127.0.0.1:33331/commands/pac' };
    expect(systemProxyIndicator({ proxy_auto_config: true }, undefined, auto, 7897, 33331)).toBe(true);
  });
});

describe('group in use', () => {
  const v = view([
    group('Streaming'),
    group('Fallback', 'Fallback'),
    group('Hidden auto', 'URLTest', { hidden: true }),
    group('Auto Select', 'URLTest'),
    group('Proxy'),
  ]);
  it('lists visible Selector and URLTest groups only', () => {
    expect(candidateGroups(v).map((g) => g.name)).toEqual(['Streaming', 'Auto Select', 'Proxy']);
  });
  it.each([
    ['direct mode', 'direct', v, 'Proxy', undefined, 'DIRECT'],
    ['no view yet', 'rule', undefined, 'kept', undefined, 'kept'],
    ['global without a global group', 'global', v, 'Proxy', undefined, 'GLOBAL'],
    ['global with one', 'global', { ...v, global: group('GLOBAL-X') }, 'Proxy', undefined, 'GLOBAL-X'],
    ['the card value when it is a candidate', 'rule', v, 'Streaming', 'Proxy', 'Streaming'],
    ['the stored choice next', 'rule', v, '', 'Proxy', 'Proxy'],
    ['a stored group that is gone falls to the keyword rule', 'rule', v, '', 'Gone', 'Auto Select'],
    ['a non-candidate value falls to the keyword rule', 'rule', v, 'Fallback', undefined, 'Auto Select'],
    ['no keyword: the first candidate', 'rule', view([group('One'), group('Two')]), '', undefined, 'One'],
    ['no candidate at all', 'rule', view([group('F', 'Fallback')]), '', undefined, ''],
  ])('%s', (_, mode, vv, current, stored, expected) => {
    expect(groupInUse(mode, vv as ProxyViewV1 | undefined, current, stored)).toBe(expected);
  });
});

describe('current member and delays', () => {
  const a = node('A', [120, 350]);
  const b = node('B', [0]);
  const sel = group('Sel', 'Selector', {
    now: 'A',
    members: [
      { kind: 'node', name: 'A', recordId: a.recordId },
      { kind: 'node', name: 'B', recordId: b.recordId },
      { kind: 'unresolved', name: 'Gone', reason: 'missing' },
    ],
  });
  const v = view([sel], [a, b], {
    direct: 'r:DIRECT',
    records: { [a.recordId]: a, [b.recordId]: b, 'r:DIRECT': node('DIRECT') },
  });

  it('finds the group now member, the direct record in direct mode, nothing for an unresolved now', () => {
    expect(currentMember('rule', v, sel)?.name).toBe('A');
    expect(currentMember('direct', v, undefined)?.name).toBe('DIRECT');
    expect(currentMember('rule', v, { ...sel, now: 'Gone' })).toBeUndefined();
    expect(currentMember('rule', v, { ...sel, now: undefined })).toBeUndefined();
  });

  const listA: Resolved = { kind: 'node', name: 'A', record: a };
  const listB: Resolved = { kind: 'node', name: 'B', record: b };
  it.each([
    ['closed: only the current node, hidden', false, [listA, listB], 'A', [], true],
    ['closed without a current node: nothing', false, [listA, listB], undefined, [], false],
    ['open: every member, the current among them', true, [listA, listB], 'A', ['A', 'B'], false],
    ['open: a current node outside the members stays as a hidden item', true, [listB], 'A', ['B'], true],
    ['open without a current node', true, [listA], undefined, ['A'], false],
  ] as const)('the node field lists %s', (_, open, shown, current, names, hidden) => {
    const got = listedMembers(open, [...shown], current);
    expect(got.items.map((r) => r.name)).toEqual(names);
    expect(got.hiddenCurrent).toBe(hidden);
  });

  it.each([
    [-2, 'testing', 0, 'text.secondary'],
    [-1, 'notTested', 0, 'text.secondary'],
    [1_000_000, 'error', 'off', 'error'],
    [0, 'timeout', 'off', 'error'],
    [10000, 'timeout', 'off', 'error'],
    [500, 'high', 1, 'error'],
    [350, 'moderate', 2, 'warning'],
    [200, 'good', 3, 'info'],
    [199, 'excellent', 4, 'success'],
  ])('delay %d is %s', (d, key, bars, colour) => expect(delayStatus(d)).toEqual({ key, bars, colour }));

  it('sorts by delay with timed-out and failed after the measured and untested last', () => {
    const list: Resolved[] = [
      { kind: 'node', name: 'untested', record: node('untested') },
      { kind: 'node', name: 'failed', record: node('failed', [0]) },
      { kind: 'node', name: 'slow', record: node('slow', [900]) },
      { kind: 'node', name: 'timeout', record: node('timeout', [12000]) },
      { kind: 'node', name: 'fast', record: node('fast', [80]) },
    ];
    // The shared store's view of a fresh group: the core's last measurement, a failed one as error.
    const of = (r: Resolved) => new DelayManager().getDelayFix(r, 'Sel');
    expect(sortMembers(list, 1, 10000, of).map((r) => r.name)).toEqual(['fast', 'slow', 'timeout', 'failed', 'untested']);
    expect(sortMembers(list, 2, 10000, of).map((r) => r.name)).toEqual(['failed', 'fast', 'slow', 'timeout', 'untested']);
    expect(sortMembers(list, 0, 10000, of)).toBe(list);
  });

  it.each([
    [0.2, 1],
    [2.6, 3],
    [0, 5],
    [undefined, 5],
    [-3, 5],
  ])('an interval setting of %s minutes checks every %d', (m, expected) => expect(autoCheckInterval(m)).toBe(expected));
});

describe('information card texts', () => {
  it.each([
    [3723_000, '1:02:03'],
    [27 * 3600_000, '27:00:00'],
    [59_999, '0:00:59'],
    [0, '0:00:00'],
  ])('uptime %d ms reads %s', (ms, text) => expect(formatUptime(ms)).toBe(text));

  it.each([
    ['Windows', 'Windows 11 Pro', 'Windows 11 Pro'],
    ['Linux', 'linux Debian 12', 'Linux Debian 12'],
    ['Linux', 'Debian GNU/Linux 12', 'Linux Debian GNU/Linux 12'],
    [undefined, undefined, ''],
  ])('OS %s / %s', (name, version, text) => expect(osInfoText(name, version)).toBe(text));

  it.each([
    ['NotRunning', true, 'notRunning'],
    ['Sidecar', true, 'adminSidecar'],
    ['Service', true, 'adminService'],
    ['Sidecar', false, 'sidecar'],
    ['Service', false, 'service'],
  ])('running mode %s admin=%s', (mode, admin, c) => expect(runningCase(mode, admin)).toBe(c));

  it('turns a country code into its flag, whatever its case', () => {
    expect(countryFlag('de')).toBe('🇩🇪');
    expect(countryFlag('DE')).toBe('🇩🇪');
    expect(countryFlag('')).toBe('');
    expect(countryFlag(undefined)).toBe('');
  });
});

describe('traffic totals', () => {
  it.each([
    [undefined, ['-', '']],
    [0, ['0.00', 'B']],
    [3 * 1024 * 1024, ['3.00', 'MB']],
  ] as const)('%s bytes', (bytes, expected) => expect(totalFigure(bytes)).toEqual(expected));
});
