// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';

import { DelayManager, type DelayDeps } from '../../services/delay-manager';
import { makeView, nodeView } from './fixture';
import {
  bodyState,
  columnCount,
  DEFAULT_HEAD,
  filterMembers,
  HEAD_STATE_KEY,
  hasVisibleRow,
  iconCacheName,
  iconSource,
  jumpLabel,
  loadHeadStates,
  patchHead,
  resolveMember,
  type ResolvedMember,
  RowBuilder,
  saveHeadStates,
  shownGroups,
  sortMembers,
} from './logic';

const noDeps = {
  now: () => 0,
  sleep: () => Promise.resolve(),
  random: () => 0,
  frame: () => {},
} as unknown as DelayDeps;

const members = (specs: [string, string?][]): ResolvedMember[] =>
  specs.map(([name, type]) => ({ kind: 'node', name, record: nodeView({ name, id: name, type: type ?? 'Vmess' }) }));

describe('filtering a group', () => {
  const list = members([
    ['fast', 'Shadowsocks'],
    ['slow', 'ShadowsocksR'],
    ['timedout', 'Trojan'],
    ['failed', 'Vless'],
    ['untested', 'Vmess'],
    ['exact', 'Hysteria2'],
  ]);
  const delays: Record<string, number> = { fast: 120, slow: 300, timedout: 0, failed: 1000000, untested: -1, exact: 3500 };
  const run = (filterText: string, opts: Partial<typeof DEFAULT_HEAD> = {}) =>
    filterMembers(list, { ...DEFAULT_HEAD, ...opts, filterText }, (m) => delays[m.name]).map((m) => m.name);

  it.each([
    ['', ['fast', 'slow', 'timedout', 'failed', 'untested', 'exact']],
    ['delay<300', ['fast', 'slow', 'timedout']],
    ['  delay<300  ', ['fast', 'slow', 'timedout']],
    ['DELAY=TIMEOUT', ['exact']],
    ['delay=error', ['failed']],
    ['delay=300', ['slow']],
    ['delay>3000', ['failed', 'exact']],
    ['delay>timeout', ['failed', 'exact']],
    ['type=shadow', ['fast', 'slow']],
    ['TYPE=Hyst', ['exact']],
    ['FAST', ['fast']],
  ])('%j keeps %j', (text, kept) => {
    expect(run(text)).toEqual(kept);
  });

  it('honours the match options, and an invalid expression keeps nothing', () => {
    expect(run('FAST', { filterMatchCase: true })).toEqual([]);
    expect(run('fa', { filterMatchWholeWord: true })).toEqual([]);
    expect(run('^(fast|slow)$', { filterUseRegularExpression: true })).toEqual(['fast', 'slow']);
    expect(run('([', { filterUseRegularExpression: true })).toEqual([]);
  });
});

describe('sorting a group', () => {
  const list = members([['b'], ['a'], ['c'], ['d']]);
  const delays: Record<string, number> = { a: -1, b: 300, c: 0, d: 120 };
  const delayOf = (m: ResolvedMember) => delays[m.name];
  it('keeps, sorts by delay or sorts by name', () => {
    expect(sortMembers(list, 0, delayOf, 10000).map((m) => m.name)).toEqual(['b', 'a', 'c', 'd']);
    expect(sortMembers(list, 1, delayOf, 10000).map((m) => m.name)).toEqual(['d', 'b', 'c', 'a']);
    expect(sortMembers(list, 2, delayOf, 10000).map((m) => m.name)).toEqual(['a', 'b', 'c', 'd']);
  });
  it('leaves a single member alone', () => {
    const one = members([['x']]);
    expect(sortMembers(one, 1, () => 5, 10000)).toBe(one);
  });
  it('ranks by the given time-out', () => {
    const two = members([['p'], ['q']]);
    const d: Record<string, number> = { p: 2500, q: 100 };
    expect(sortMembers(two, 1, (m) => d[m.name], 2000).map((m) => m.name)).toEqual(['q', 'p']);
  });
});

describe('columns', () => {
  it.each([
    [6, 1450, 3],
    [6, 1451, 4],
    [6, 600, 2],
    [6, 599, 1],
    [6, 1921, 5],
    [0, 1100, 3],
    [2, 300, 2],
    [5, 300, 5],
  ])('setting %i at %i px gives %i', (setting, width, n) => {
    expect(columnCount(setting, width)).toBe(n);
  });
});

describe('groups and rows', () => {
  const view = makeView({
    nodes: [{ name: 'HK' }, { name: 'JP', type: 'Trojan' }, { name: 'US' }, { name: 'DIRECT', type: 'Direct' }],
    groups: [
      { name: 'Proxy', members: ['HK', 'JP', 'group:Auto', '?Gone'], now: 'HK' },
      { name: 'Auto', type: 'URLTest', members: ['US', 'JP'], hidden: true, now: 'US' },
      { name: 'Empty', members: [] },
    ],
    global: { name: 'GLOBAL', members: ['DIRECT', 'group:Proxy', 'group:Auto'], now: 'Auto' },
  });
  let dm: DelayManager;
  beforeEach(() => {
    dm = new DelayManager(noDeps);
  });
  const input = (over: Partial<Parameters<RowBuilder['build']>[0]> = {}) => ({
    view,
    mode: 'rule' as const,
    heads: {},
    columns: 1,
    timeout: 10000,
    snapshotOf: (g: string) => dm.groupDelays(g),
    ...over,
  });

  it('resolves members and fails on what the view lacks', () => {
    expect(resolveMember(view, view.groups[0].members[2])).toMatchObject({ kind: 'group', group: { name: 'Auto' } });
    expect(resolveMember(view, view.global!.members[0])).toMatchObject({ kind: 'node', record: { type: 'Direct' } });
    expect(() => resolveMember(view, { kind: 'node', name: 'x', recordId: 'nope' })).toThrow('Proxy view record not found: nope');
    expect(() => resolveMember(view, { kind: 'group', name: 'Nope' })).toThrow('Proxy view group not found: Nope');
  });

  it('shows visible groups in rule mode and GLOBAL with its selected group in global mode', () => {
    expect(shownGroups(view, 'rule').map((g) => g.name)).toEqual(['Proxy', 'Empty']);
    // GLOBAL points at the hidden "Auto": it shows in global mode anyway.
    expect(shownGroups(view, 'global').map((g) => g.name)).toEqual(['GLOBAL', 'Auto']);
    expect(shownGroups({ ...view, global: null }, 'global')).toEqual([]);
    expect(shownGroups({ ...view, groups: [] }, 'rule').map((g) => g.name)).toEqual(['GLOBAL']);
  });

  it('builds headers, member rows with their keys, and empty rows', () => {
    const builder = new RowBuilder();
    const closed = builder.build(input());
    expect(closed.map((r) => r.key)).toEqual(['Proxy', 'Empty']);
    const heads = patchHead(patchHead({}, 'Proxy', { open: true }), 'Empty', { open: true });
    const open = builder.build(input({ heads }));
    expect(open.map((r) => `${r.kind}:${r.key}`)).toEqual([
      'header:Proxy',
      'member:Proxy:0:core:HK',
      'member:Proxy:1:core:JP',
      'member:Proxy:2:Auto',
      'member:Proxy:3:Gone',
      'header:Empty',
      'empty:empty-Empty',
    ]);
    const filtered = builder.build(input({ heads: patchHead(heads, 'Proxy', { filterText: 'zzz' }) }));
    expect(filtered.map((r) => r.key)).toEqual(['Proxy', 'empty-Proxy', 'Empty', 'empty-Empty']);
  });

  it('puts the global group in a tools row, always open, and splits columns', () => {
    const rows = new RowBuilder().build(input({ mode: 'global', columns: 2 }));
    expect(rows.map((r) => `${r.kind}:${r.key}`)).toEqual([
      'tools:head-GLOBAL',
      'columns:col:GLOBAL:0:core:DIRECT',
      'columns:col:GLOBAL:2:Auto',
      'header:Auto',
    ]);
    const cols = rows.filter((r) => r.kind === 'columns');
    expect(cols.map((r) => (r.kind === 'columns' ? r.members.map((m) => m.name) : []))).toEqual([['DIRECT', 'Proxy'], ['Auto']]);
  });

  it('reuses unchanged groups and the whole list, and rebuilds a group whose delays changed', () => {
    const builder = new RowBuilder();
    const heads = { Proxy: { ...DEFAULT_HEAD, open: true, sortType: 1 as const } };
    const first = builder.build(input({ heads }));
    expect(builder.build(input({ heads }))).toBe(first);
    dm.setDelay('JP', 'Proxy', 50);
    // The snapshot is unchanged until the group is notified: nothing is rebuilt.
    expect(builder.build(input({ heads }))).toBe(first);
    dm.notifyGroup('Proxy');
    const resorted = builder.build(input({ heads }));
    expect(resorted).not.toBe(first);
    expect(resorted.filter((r) => r.kind === 'member').map((r) => (r.kind === 'member' ? r.member.name : ''))[0]).toBe('JP');
    // The other group's rows are the same objects.
    expect(resorted[resorted.length - 1]).toBe(first[first.length - 1]);
  });

  it('counts only headers of hidden groups as nothing to show', () => {
    const hidden = makeView({ nodes: [], groups: [{ name: 'H', hidden: true, members: [] }] });
    const rows = new RowBuilder().build(input({ view: hidden, mode: 'global' }));
    expect(rows).toEqual([]);
    expect(hasVisibleRow([{ kind: 'header', key: 'H', group: hidden.groups[0], head: DEFAULT_HEAD }])).toBe(false);
  });
});

describe('what the body shows', () => {
  const base = {
    mode: 'rule' as const,
    profiles: { current: 'r1', items: [{ uid: 'r1', type: 'remote' }] },
    proxyViewPending: false,
    runStateKnown: true,
    hasRows: true,
    runningMode: 'Sidecar',
    proxyViewError: false,
  };
  it.each([
    [{ mode: 'direct' as const, profiles: undefined }, 'direct'],
    [{ profiles: undefined }, 'loading'],
    [{ proxyViewPending: true }, 'loading'],
    [{ runStateKnown: false }, 'loading'],
    [
      {
        profiles: {
          current: 'm',
          items: [
            { uid: 'm', type: 'merge' },
            { uid: 's', type: 'script' },
          ],
        },
      },
      'no-subscriptions',
    ],
    [{ profiles: { current: null, items: [{ uid: 'r1', type: 'local' }] } }, 'inactive-subscription'],
    [{ hasRows: false, runningMode: 'NotRunning' }, 'core-unavailable'],
    [{ hasRows: false, proxyViewError: true }, 'core-unavailable'],
    [{ hasRows: false }, 'no-proxy-info'],
    [{}, 'list'],
  ])('%j gives %s', (over, expected) => {
    const s = bodyState({ ...base, ...over });
    expect(s.kind === 'empty' ? s.reason : s.kind).toBe(expected);
  });
});

describe('head states in local storage', () => {
  beforeEach(() => localStorage.clear());
  it('are kept per profile and reset when unreadable', () => {
    saveHeadStates('p1', { G: { ...DEFAULT_HEAD, open: true } });
    saveHeadStates('p2', { G: { ...DEFAULT_HEAD, sortType: 2 } });
    expect(loadHeadStates('p1').G.open).toBe(true);
    expect(loadHeadStates('p2').G).toMatchObject({ open: false, sortType: 2 });
    localStorage.setItem(HEAD_STATE_KEY, JSON.stringify({ p1: 'nonsense' }));
    expect(loadHeadStates('p1')).toEqual({});
    localStorage.setItem(HEAD_STATE_KEY, '{broken');
    expect(loadHeadStates('p1')).toEqual({});
  });
});

describe('small helpers', () => {
  it('turns group icons into image sources', () => {
    expect(iconSource(' https://x.test/a.png ')).toEqual({ src: 'https://x.test/a.png', download: true });
    expect(iconSource('data:image/png;base64,AA')).toEqual({ src: 'data:image/png;base64,AA', download: false });
    expect(iconSource('<svg a="b"/>')?.src).toBe('data:image/svg+xml;charset=utf-8,%3Csvg%20a%3D%22b%22%2F%3E');
    expect(iconSource('nonsense')).toBeNull();
    expect(iconCacheName('My Group', 'https://x.test/icons/hk.png')).toBe('MyGroup-hk.png');
  });
  it('labels jump buttons by the first code point', () => {
    expect(jumpLabel('🇭🇰 Hong Kong')).toBe('🇭');
    expect(jumpLabel('Auto')).toBe('A');
    expect(jumpLabel('')).toBe('?');
  });
});
