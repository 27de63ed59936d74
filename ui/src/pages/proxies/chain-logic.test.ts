// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';

import {
  addCandidate,
  CHAIN_ITEMS_KEY,
  chainCandidates,
  chainDelayColor,
  chainGroups,
  connectDisabled,
  isConnected,
  loadChainItems,
  moveItem,
  parseInstalledChain,
  resolveChain,
  runtimeProxyNames,
  saveChainItems,
  selectedChainGroup,
} from './chain-logic';
import { makeView } from './fixture';

const view = makeView({
  nodes: [
    { name: 'HK', history: [80] },
    { name: 'JP', type: 'Trojan' },
    { name: 'US' },
    { name: 'SG', provider: 'subA', history: [200] },
    { name: 'TW', provider: 'subA' },
    { name: 'TW', provider: 'subB', id: 'provider:subB:TW' },
  ],
  groups: [
    { name: 'Proxy', members: ['HK', 'JP', 'group:Auto', '?Gone', 'SG'], now: 'JP' },
    { name: 'Auto', type: 'URLTest', members: ['US'], hidden: true, now: 'US' },
    { name: 'Balance', type: 'LoadBalance', members: ['HK'] },
  ],
  global: { name: 'GLOBAL', members: ['HK', 'group:Proxy'], now: 'US' },
});
const runtime = runtimeProxyNames({ proxies: [{ name: 'HK' }, { name: 'US' }, { name: 'JP' }, 'junk', null] });

describe('chain groups and candidates', () => {
  it('takes selector and url-test groups, hidden ones too, and picks the first in rule mode', () => {
    expect(chainGroups(view).map((g) => g.name)).toEqual(['Proxy', 'Auto']);
    expect(selectedChainGroup(view, 'rule', null)?.name).toBe('Proxy');
    expect(selectedChainGroup(view, 'rule', 'Auto')?.name).toBe('Auto');
    expect(selectedChainGroup(view, 'rule', 'Balance')?.name).toBe('Proxy');
    expect(selectedChainGroup(view, 'global', null)).toBeUndefined();
  });

  it('offers a rule group its non-group members, and global mode the core proxies the runtime lists', () => {
    const proxy = selectedChainGroup(view, 'rule', null);
    expect(chainCandidates(view, 'rule', proxy, runtime).map((c) => `${c.kind}:${c.name}`)).toEqual([
      'node:HK',
      'node:JP',
      'unresolved:Gone',
      'node:SG',
    ]);
    expect(chainCandidates(view, 'global', undefined, runtime).map((c) => c.name)).toEqual(['HK', 'JP', 'US']);
    expect(chainCandidates(view, 'global', undefined, new Set())).toEqual([]);
    expect(chainCandidates({ ...view, global: null }, 'global', undefined, runtime)).toEqual([]);
  });
});

describe('resolving stored items', () => {
  const all = chainCandidates(view, 'rule', { ...view.groups[0], members: [...view.groups[0].members] }, runtime);
  const provCandidates = chainCandidates(
    view,
    'rule',
    {
      ...view.groups[0],
      members: [
        { kind: 'node', name: 'TW', recordId: 'provider:subA:TW' },
        { kind: 'node', name: 'TW', recordId: 'provider:subB:TW' },
      ],
    },
    runtime,
  );

  it('takes record, source, type and the last history delay of the one match', () => {
    const [hk, sg] = resolveChain(
      [
        { id: '1', name: 'HK' },
        { id: '2', name: 'SG' },
      ],
      all,
    );
    expect(hk).toMatchObject({ recordId: 'core:HK', type: 'Shadowsocks', delay: 80, source: { kind: 'core' } });
    expect(sg).toMatchObject({ recordId: 'provider:subA:SG', delay: 200, source: { kind: 'provider', providerName: 'subA' } });
  });

  it('leaves gone, ambiguous and view-less items unresolved', () => {
    expect(resolveChain([{ id: '1', name: 'Nowhere', recordId: 'x', delay: 5 }], all)[0]).toMatchObject({
      recordId: undefined,
      delay: undefined,
    });
    expect(resolveChain([{ id: '1', name: 'TW' }], provCandidates)[0].recordId).toBeUndefined();
    // A source tells two same-named nodes apart.
    const withSource = resolveChain(
      [{ id: '1', name: 'TW', source: { kind: 'provider', providerName: 'subB', proxyName: 'TW' } }],
      provCandidates,
    );
    expect(withSource[0].recordId).toBe('provider:subB:TW');
    expect(resolveChain([{ id: '1', name: 'HK', recordId: 'core:HK' }], undefined)[0].recordId).toBeUndefined();
  });

  it('adds resolved nodes once, refuses duplicates and unresolved candidates', () => {
    const hk = all[0];
    const first = addCandidate([], hk, 1000);
    expect(first).toMatchObject({ ok: true, items: [{ id: 'HK_1000', name: 'HK', recordId: 'core:HK', delay: 80 }] });
    if (!first.ok) return;
    expect(addCandidate(first.items, hk, 2000)).toEqual({ ok: false, reason: 'duplicate' });
    expect(addCandidate(first.items, all[2], 2000)).toEqual({ ok: false, reason: 'unresolved' });
  });

  it('moves an item to the drop position', () => {
    const items = ['a', 'b', 'c'].map((n) => ({ id: n, name: n }));
    expect(moveItem(items, 0, 2).map((i) => i.name)).toEqual(['b', 'c', 'a']);
    expect(moveItem(items, 2, 0).map((i) => i.name)).toEqual(['c', 'a', 'b']);
    expect(moveItem(items, 1, 5)).toBe(items);
  });
});

describe('connected and connect', () => {
  const group = view.groups[0];
  const two = [
    { id: '1', name: 'HK', recordId: 'core:HK' },
    { id: '2', name: 'JP', recordId: 'core:JP' },
  ];
  it('is connected by the stored exit node, or by the group selecting the last item', () => {
    expect(isConnected({ items: [], exitNode: 'HK', mode: 'rule', view, group })).toBe(false);
    expect(isConnected({ items: two, exitNode: 'JP', mode: 'rule', view, group: undefined })).toBe(true);
    // Proxy's `now` is JP, the last item.
    expect(isConnected({ items: two, exitNode: null, mode: 'rule', view, group })).toBe(true);
    expect(isConnected({ items: two.slice(0, 1), exitNode: null, mode: 'rule', view, group: { ...group, now: 'HK' } })).toBe(
      false,
    );
    // GLOBAL's `now` is US.
    expect(isConnected({ items: two, exitNode: null, mode: 'global', view, group })).toBe(false);
  });

  it.each([
    ['busy', { busy: true }, true],
    ['one item', { items: two.slice(0, 1) }, true],
    ['an unresolved item', { items: [two[0], { id: '3', name: 'Gone' }] }, true],
    ['global mode without GLOBAL', { mode: 'global' as const, view: { ...view, global: null } }, true],
    ['rule mode without a group', { group: undefined }, true],
    ['connected with one item', { connected: true, items: two.slice(0, 1) }, false],
    ['two resolved items', {}, false],
  ])('%s: disabled is %s', (_, over, disabled) => {
    expect(connectDisabled({ busy: false, connected: false, items: two, mode: 'rule', view, group, ...over })).toBe(disabled);
  });
});

describe('storage and the installed chain', () => {
  beforeEach(() => localStorage.clear());

  it('saves id, name, type and delay, and removes the key for an empty chain', () => {
    saveChainItems([
      { id: 'a_1', name: 'a', type: 'Trojan', delay: 10, recordId: 'r', source: { kind: 'core', proxyName: 'a' } },
    ]);
    expect(JSON.parse(localStorage.getItem(CHAIN_ITEMS_KEY)!)).toEqual([{ id: 'a_1', name: 'a', type: 'Trojan', delay: 10 }]);
    expect(loadChainItems()).toEqual([{ id: 'a_1', name: 'a', type: 'Trojan', delay: 10 }]);
    saveChainItems([]);
    expect(localStorage.getItem(CHAIN_ITEMS_KEY)).toBeNull();
    localStorage.setItem(CHAIN_ITEMS_KEY, '[not json');
    expect(loadChainItems()).toEqual([]);
  });

  it('reads the installed chain from its proxies list', () => {
    const text =
      'proxies:\n  - name: HK\n    type: ss\n    server: 1.2.3.4\n  - name: "JP 2"\n    type: trojan\n    dialer-proxy: HK\n';
    expect(parseInstalledChain(text, 7)).toEqual([
      { id: 'HK_7_0', name: 'HK', type: 'ss' },
      { id: 'JP 2_7_1', name: 'JP 2', type: 'trojan' },
    ]);
    expect(parseInstalledChain(null, 7)).toEqual([]);
    expect(parseInstalledChain('proxies: []\n', 7)).toEqual([]);
  });

  it('colours delays as the panel shows them', () => {
    expect([199, 200, 799, 800, 0].map(chainDelayColor)).toEqual(['success', 'warning', 'warning', 'error', 'error']);
  });
});
