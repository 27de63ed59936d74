import { describe, expect, it } from 'vitest';

import { searchSettings, tokenize, wrapIndex } from './search';
import { buildIndex, keyWords, SettingsSearchIndex, type SearchEntry } from './search-index';

// Texts of the current language are the keys' last segments upper-cased, English ones as they
// read: enough to tell which text a match came from.
const lookup = (key: string, english: boolean) => {
  const last = key.split('.').slice(-1)[0];
  return english ? `en:${last}` : last.toUpperCase();
};

describe('the index', () => {
  it('holds every entry once, with the group fields and the entry overrides', () => {
    expect(SettingsSearchIndex).toHaveLength(178);
    expect(new Set(SettingsSearchIndex.map((e) => `${e.dialog ?? ''}|${e.id}|${e.target ?? ''}`)).size).toBe(178);
    expect(SettingsSearchIndex.map((e) => e.order)).toEqual(SettingsSearchIndex.map((_, i) => i));
    const byId = (id: string) => SettingsSearchIndex.find((e) => e.id === id)!;
    expect(byId('service-uninstall')).toMatchObject({
      name: 'settings.sections.proxyControl.actions.uninstallService',
      fallback: 'settings.sections.system.toggles.tunMode',
      section: 'settings.sections.system.title',
    });
    expect(byId('service-uninstall').dialog).toBeUndefined();
    expect(byId('settings.modals.zuzudodu.fields.proxyBypass')).toMatchObject({
      dialog: 'zuzudodu-viewer',
      fallback: 'settings.modals.zuzudodu.fields.usePacMode',
      prerequisite: 'zuzudodu-status',
      aliases: 'proxyBypass proxy bypass 代理 PAC bypass 绕过',
    });
    expect(byId('backup-history-delete').path).toBe('settings.modals.backup.history.title');
    expect(byId('settings.components.pelmar.basic.actions.browse').aliases).toBe('browse layout 布局 托盘');
    expect(byId('settings.modals.tun.fields.routeExcludeAddress')).toMatchObject({
      prerequisite: 'settings.modals.tun.fields.autoRoute',
      aliases: 'routeExcludeAddress route exclude address TUN 虚拟网卡',
    });
  });

  it('spells out the own words of a key', () => {
    expect(keyWords('settings.sections.ruruv.form.fields.allowLan')).toBe('allowLan allow lan');
    expect(keyWords('settings.modals.dns.fields.ipv6.label')).toBe('ipv6 label');
    expect(keyWords('settings.modals.tun.fields.mtu')).toBe('mtu');
  });
});

describe('matching and ranking', () => {
  const entry = (name: string, aliases = '', section = 's.sec', path = 's.sec'): [unknown, unknown[]] => [
    { section, path },
    [[name, aliases]],
  ];
  const small = buildIndex([
    entry('k.alphaBeta', 'shared words'),
    entry('k.gammaBeta', 'shared words'),
    entry('k.delta', 'beta'),
    entry('k.epsilon', '', 's.backup'),
  ] as never);

  const names = (q: string, index: SearchEntry[] = small) => searchSettings(q, index, lookup).map((e) => e.name);

  it.each([
    ['   ', []],
    ['', []],
    // Name matches in either language rank above context matches; ties keep index order.
    ['beta', ['k.alphaBeta', 'k.gammaBeta', 'k.delta']],
    ['en:gamma', ['k.gammaBeta']],
    ['GAMMABETA', ['k.gammaBeta']],
    // Every token must match somewhere.
    ['beta words', ['k.alphaBeta', 'k.gammaBeta']],
    ['beta nowhere', []],
    // Section and path count as context, in both languages.
    ['en:backup', ['k.epsilon']],
  ])('%j finds %j', (q, expected) => {
    expect(names(q)).toEqual(expected);
  });

  it('ranks an entry matching a token in its name above one matching none', () => {
    expect(names('words alpha')).toEqual(['k.alphaBeta']);
    expect(names('words beta')).toEqual(['k.alphaBeta', 'k.gammaBeta']);
    expect(names('delta beta')).toEqual(['k.delta']);
  });

  it('finds backup entries through their aliases and a layout row by its key words', () => {
    const backup = names('备份', SettingsSearchIndex);
    expect(backup).toContain('settings.modals.backup.actions.backup');
    expect(backup).toContain('settings.modals.backup.history.title');
    expect(backup).toContain('settings.modals.backup.fields.webdavUrl');
    expect(names('trafficGraph', SettingsSearchIndex)[0]).toBe('settings.components.pelmar.layout.fields.trafficGraph');
    expect(names('系统代理', SettingsSearchIndex)[0]).toBe('settings.sections.system.toggles.systemProxy');
  });

  it('splits at runs of white space and lower-cases', () => {
    expect(tokenize('  TUN \t  Mode ')).toEqual(['tun', 'mode']);
  });

  it('wraps the active result at both ends', () => {
    expect(wrapIndex(-1, 3)).toBe(2);
    expect(wrapIndex(3, 3)).toBe(0);
    expect(wrapIndex(1, 0)).toBe(0);
  });
});
