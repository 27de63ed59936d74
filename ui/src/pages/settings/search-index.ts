// Every setting the settings search can find, in the order that breaks ranking ties.
export interface SearchEntry {
  id: string;
  name: string;
  section: string;
  path: string;
  dialog?: string;
  fallback?: string;
  prerequisite?: string;
  target?: string;
  aliases: string;
  order: number;
}

interface Group {
  section: string;
  path: string;
  dialog?: string;
  fallback?: string;
  prerequisite?: string;
  aliases?: string;
}

type Extra = Partial<Pick<SearchEntry, 'id' | 'aliases' | 'fallback' | 'prerequisite' | 'target' | 'path'>>;
// A bare key gets aliases from its own name; a text replaces them; a record adds fields.
type Item = string | [string, string | Extra];

const S = {
  system: 'settings.sections.system.title',
  core: 'settings.sections.ruruv.title',
  basic: 'settings.components.pelmar.basic.title',
  advanced: 'settings.components.pelmar.advanced.title',
};

const g = (section: string, path: string, more: Omit<Group, 'section' | 'path'> = {}): Group => ({ section, path, ...more });
const G1 = g(S.system, S.system);
const G2 = g(S.system, 'settings.modals.tun.title', { dialog: 'tun-viewer' });
const G3 = g(S.system, 'settings.modals.zuzudodu.title', {
  dialog: 'zuzudodu-viewer',
  fallback: 'settings.modals.zuzudodu.fields.usePacMode',
  prerequisite: 'zuzudodu-status',
  aliases: '代理 PAC bypass 绕过',
});
const G4 = g(S.core, S.core);
const G5 = g(S.core, S.core, { dialog: 'network-interface-viewer', aliases: 'network interface viewer' });
const G6 = g(S.core, 'settings.modals.dns.dialog.title', {
  dialog: 'dns-viewer',
  fallback: 'dns-mode',
  aliases: 'DNS 域名解析 DNS 域名解析',
});
const G7 = g(S.core, 'settings.modals.dns.dialog.title', { dialog: 'dns-viewer', aliases: 'dns viewer reset DNS 域名解析' });
const G8 = g(S.core, 'settings.modals.ruruvPort.title', { dialog: 'ruruv-port-viewer' });
const G9 = g(S.core, 'settings.sections.externalController.title', { dialog: 'controller-viewer' });
const G10 = g(S.core, 'settings.sections.externalCors.title', { dialog: 'external-controller-cors' });
const G11 = g(S.core, S.core, { dialog: 'web-ui-viewer', aliases: 'web ui viewer' });
const G12 = g(S.core, 'settings.modals.webUI.title', { dialog: 'web-ui-viewer', fallback: 'web-ui-viewer' });
const G13 = g(S.core, 'settings.sections.ruruv.form.fields.ruruvCore', {
  dialog: 'ruruv-core-viewer',
  fallback: 'core-variants',
});
const G14 = g(S.core, S.core, { dialog: 'ruruv-core-viewer', aliases: 'core variants' });
const G15 = g(S.core, 'settings.sections.ruruv.form.fields.tunnels.title', {
  dialog: 'tunnels-viewer',
  fallback: 'tunnels-expand',
});
const G16 = g(S.basic, S.basic);
const G17 = g(S.basic, 'settings.components.pelmar.theme.title', { dialog: 'theme-viewer' });
const G18 = g(S.basic, 'settings.components.pelmar.layout.title', {
  dialog: 'layout-viewer',
  aliases: 'browse layout 布局 托盘',
});
const G19 = g(S.basic, 'settings.components.pelmar.basic.fields.layoutSetting', {
  dialog: 'layout-viewer',
  aliases: 'layout 布局 托盘',
});
const G20 = g(S.basic, 'settings.modals.misc.title', { dialog: 'misc-viewer', aliases: 'misc 杂项' });
const G21 = g(S.basic, 'settings.modals.hotkey.title', { dialog: 'hotkey-viewer' });
const G22 = g(S.advanced, S.advanced);
const G23 = g(S.advanced, 'settings.modals.backup.title', { dialog: 'backup-viewer', aliases: 'backup 备份' });
const G24 = g(S.advanced, 'settings.modals.backup.title', { dialog: 'backup-history', fallback: 'backup-history' });
const G25 = g(S.advanced, 'settings.modals.backup.webdav.title', { dialog: 'backup-webdav', fallback: 'webdav-state' });
const G26 = g(S.advanced, 'settings.modals.liteMode.title', { dialog: 'lite-mode-viewer' });

const under = (prefix: string, names: string[], extra?: (key: string) => string | Extra): Item[] =>
  names.map((n) => {
    const key = prefix + n;
    return extra ? [key, extra(key)] : key;
  });

// The words of a key's own name: as written and spelled out ("allowLan allow lan").
export function keyWords(key: string): string {
  const parts = key.split('.');
  let last = parts[parts.length - 1];
  const words: string[] = [];
  if (last === 'label' || last === 'title') {
    words.push(last);
    last = parts[parts.length - 2] ?? last;
  }
  const spelled = last.replace(/([a-z0-9])([A-Z])/g, '$1 $2').toLowerCase();
  return [last, spelled === last.toLowerCase() ? '' : spelled, ...words].filter(Boolean).join(' ');
}

const tunWords = (key: string) => `${keyWords(key)} TUN 虚拟网卡`;
const TUN = 'settings.modals.tun.fields.';
const ZZ = 'settings.modals.zuzudodu.';
const CORE = 'settings.sections.ruruv.form.fields.';
const DNS = 'settings.modals.dns.fields.';
const BASIC = 'settings.components.pelmar.basic.fields.';
const THEME = 'settings.components.pelmar.theme.';
const LAYOUT = 'settings.components.pelmar.layout.fields.';
const MISC = 'settings.modals.misc.fields.';
const BACKUP = 'settings.modals.backup.';
const ADV = 'settings.components.pelmar.advanced.fields.';
const HISTORY = 'settings.modals.backup.history.title';

const runs: [Group, Item[]][] = [
  [
    G1,
    [
      ['settings.sections.system.toggles.tunMode', 'TUN 虚拟网卡 vpn'],
      [
        'settings.sections.proxyControl.actions.uninstallService',
        { id: 'service-uninstall', fallback: 'settings.sections.system.toggles.tunMode' },
      ],
    ],
  ],
  [
    G2,
    [
      ...under(
        TUN,
        ['stack', 'dnsMode', 'device', 'autoRoute', 'strictRoute', 'autoDetectInterface', 'dnsHijack', 'mtu'],
        tunWords,
      ),
      [`${TUN}routeExcludeAddress`, { aliases: tunWords(`${TUN}routeExcludeAddress`), prerequisite: `${TUN}autoRoute` }],
      ['shared.actions.resetToDefault', { id: 'tun-viewer-reset' }],
    ],
  ],
  [G1, [['settings.sections.system.toggles.systemProxy', 'system proxy 系统代理']]],
  [
    G3,
    [
      ...under(`${ZZ}fields.`, [
        'proxyHost',
        'usePacMode',
        'proxyGuard',
        'guardDuration',
        'alwaysUseDefaultBypass',
        'enableBypassCheck',
        'proxyBypass',
        'pacScriptContent',
      ]),
      `${ZZ}actions.editPac`,
    ],
  ],
  [G1, under('settings.sections.system.fields.', ['autoLaunch', 'silentStart'])],
  [G4, [`${CORE}allowLan`]],
  [G5, [['settings.modals.networkInterface.title', { id: 'network-interface-viewer' }]]],
  [G4, [`${CORE}dnsOverwrite`]],
  [
    G6,
    under(DNS, [
      'enable',
      'listen',
      'enhancedMode',
      'fakeIpRange',
      'fakeIpRange6',
      'fakeIpFilterMode',
      'ipv6.label',
      'preferH3.label',
      'respectRules.label',
      'useHosts.label',
      'useSystemHosts.label',
      'directPolicy.label',
      'defaultNameserver.label',
      'nameserver.label',
      'fallback.label',
      'proxy.label',
      'directNameserver.label',
      'fakeIpFilter.label',
      'nameserverPolicy.label',
      'geoipFiltering.label',
      'geoipCode',
      'fallbackIpCidr.label',
      'fallbackDomain.label',
      'hosts.label',
    ]),
  ],
  [G7, [['shared.actions.resetToDefault', { id: 'dns-viewer-reset' }]]],
  [G4, under(CORE, ['ipv6', 'unifiedDelay', 'logLevel', 'portConfig'])],
  [
    G8,
    [
      ...under('settings.modals.ruruvPort.fields.', ['socks', 'http', 'mixed'], () => 'ruruv port viewer'),
      ['settings.modals.ruruvPort.actions.random', { id: 'port-random' }],
    ],
  ],
  [G4, [`${CORE}external`]],
  [
    G9,
    [
      'settings.sections.externalController.fields.enable',
      [
        'settings.sections.externalController.fields.address',
        { prerequisite: 'settings.sections.externalController.fields.enable' },
      ],
      [
        'settings.sections.externalController.fields.secret',
        { prerequisite: 'settings.sections.externalController.fields.enable' },
      ],
    ],
  ],
  [
    G10,
    [
      'settings.sections.externalCors.fields.allowPrivateNetwork',
      'settings.sections.externalCors.fields.allowedOrigins',
      'settings.sections.externalCors.actions.add',
    ],
  ],
  [G4, [`${CORE}webUI`]],
  [G11, [['settings.modals.webUI.title', { id: 'web-ui-viewer' }]]],
  [
    G12,
    [
      ['shared.actions.new', { id: 'web-ui-new', aliases: 'web ui new' }],
      ['shared.actions.edit', { id: 'web-ui-edit', aliases: 'web ui edit' }],
      ['shared.actions.delete', { id: 'web-ui-delete', aliases: 'web ui delete' }],
      ['settings.modals.webUI.actions.openUrl', { id: 'web-ui-open' }],
    ],
  ],
  [G4, [`${CORE}ruruvCore`]],
  [
    G13,
    [
      ['shared.actions.upgrade', { id: 'core-upgrade', aliases: 'core upgrade' }],
      ['shared.actions.restart', { id: 'core-restart', aliases: 'core restart' }],
    ],
  ],
  [G14, [[`${CORE}ruruvCore`, { id: 'core-variants' }]]],
  [G4, under(CORE, ['openUwpTool', 'updateGeoData', 'tunnels.title'])],
  [
    G15,
    under(`${CORE}tunnels.`, [
      'existing',
      'default',
      'protocols',
      'localAddr',
      'localPort',
      'targetAddr',
      'targetPort',
      'proxyGroup',
      'proxyNode',
      'actions.add',
    ]),
  ],
  [G16, under(BASIC, ['language', 'themeMode', 'trayClickEvent', 'copyEnvType', 'startPage', 'startupScript', 'themeSetting'])],
  [
    G17,
    [
      ...[`${THEME}actions.editCss`, `${THEME}fields.fontFamily`, `${THEME}fields.cssInjection`].map((k): Item => [
        k,
        `${keyWords(k)} theme 主题 外观`,
      ]),
      ...under(
        `${THEME}fields.`,
        [
          'primaryColor',
          'secondaryColor',
          'primaryText',
          'secondaryText',
          'infoColor',
          'warningColor',
          'errorColor',
          'successColor',
        ],
        () => 'theme viewer',
      ),
    ],
  ],
  [G16, [`${BASIC}layoutSetting`]],
  [G18, [['settings.components.pelmar.basic.actions.browse', '']]],
  [
    G19,
    under(LAYOUT, [
      'preferSystemTitlebar',
      'trafficGraph',
      'memoryUsage',
      'proxyGroupIcon',
      'pauseRenderTrafficStatsOnBlur',
      'toastPosition',
      'hoverNavigator',
      'hoverNavigatorDelay',
      'navIcon',
      'collapseNavBar',
      'proxyGroupsDisplayMode',
      'showOutboundModesInline',
      'commonTrayIcon',
      'systemProxyTrayIcon',
      'tunTrayIcon',
    ]),
  ],
  [G16, [`${BASIC}misc`]],
  [
    G20,
    [
      ...under(MISC, [
        'appLogLevel',
        'appLogMaxSize',
        'appLogMaxCount',
        'autoCloseConnections',
        'autoCheckUpdate',
        'enableBuiltinEnhanced',
        'proxyLayoutColumns',
        'autoLogClean',
        'autoDelayDetection',
      ]),
      [`${MISC}autoDelayDetectionInterval`, { prerequisite: `${MISC}autoDelayDetection` }],
      ...under(MISC, ['defaultLatencyTest', 'defaultLatencyTimeout']),
    ],
  ],
  [G16, [`${BASIC}hotkeySetting`]],
  [
    G21,
    [
      ...under(
        'settings.modals.hotkey.functions.',
        [
          'openOrCloseDashboard',
          'rule',
          'global',
          'direct',
          'toggleSystemProxy',
          'toggleTunMode',
          'entryLightweightMode',
          'reactivateProfiles',
        ],
        () => 'hotkey viewer',
      ),
      ['settings.modals.hotkey.toggles.enableGlobal', 'settings.modals.hotkey.toggles.enableGlobal'],
    ],
  ],
  [G22, [`${ADV}backupSetting`]],
  [G23, [`${BACKUP}actions.backup`]],
  [G24, [[`${BACKUP}actions.viewHistory`, { target: 'backup-history', aliases: 'view history backup 备份' }]]],
  [G23, [`${BACKUP}actions.importBackup`]],
  [G25, [`${BACKUP}fields.webdavUrl`, `${BACKUP}fields.username`].map((k): Item => [k, `${keyWords(k)} WebDAV 云备份`])],
  [
    G23,
    [
      `${BACKUP}auto.scheduleLabel`,
      [`${BACKUP}auto.intervalLabel`, { prerequisite: `${BACKUP}auto.scheduleLabel` }],
      `${BACKUP}auto.changeLabel`,
    ],
  ],
  [G24, [[HISTORY, { target: 'backup-history', aliases: '备份 历史 恢复 删除 restore delete history' }]]],
  [
    G25,
    [
      ['shared.labels.password', { id: 'webdav-password', aliases: 'webdav password' }],
      ['shared.actions.save', { id: 'webdav-save', aliases: 'webdav save' }],
      [`${BACKUP}actions.backup`, { id: 'webdav-backup', aliases: 'webdav backup' }],
      ['shared.actions.refresh', { id: 'webdav-refresh', aliases: 'webdav refresh' }],
    ],
  ],
  [
    G24,
    [
      [`${BACKUP}actions.deleteBackup`, { id: 'backup-history-delete', path: HISTORY }],
      [`${BACKUP}actions.restoreBackup`, { id: 'backup-history-restore', path: HISTORY }],
      [`${BACKUP}actions.exportBackup`, { id: 'backup-history-export', path: HISTORY }],
    ],
  ],
  [
    G22,
    under(ADV, [
      'runtimeConfig',
      'openConfDir',
      'openCoreDir',
      'openLogsDir',
      'checkUpdates',
      'openDevTools',
      'liteModeSettings',
    ]),
  ],
  [
    G26,
    [
      'settings.modals.liteMode.actions.enterNow',
      'settings.modals.liteMode.toggles.autoEnter',
      ['settings.modals.liteMode.fields.delay', { fallback: 'settings.modals.liteMode.toggles.autoEnter' }],
    ],
  ],
  [G22, under(ADV, ['exit', 'exportDiagnostics', 'pelmarVersion'])],
];

export function buildIndex(list: [Group, Item[]][] = runs): SearchEntry[] {
  const out: SearchEntry[] = [];
  for (const [group, items] of list) {
    for (const item of items) {
      const [name, more] = typeof item === 'string' ? [item, keyWords(item)] : item;
      const extra: Extra = typeof more === 'string' ? { aliases: more } : { aliases: keyWords(name), ...more };
      const { aliases: own = '', ...fields } = extra;
      const { aliases: groupAliases = '', ...groupFields } = group;
      out.push({
        ...groupFields,
        ...fields,
        id: fields.id ?? name,
        name,
        aliases: [own, groupAliases].filter((s) => s.trim() !== '').join(' '),
        order: out.length,
      });
    }
  }
  return out;
}

export const SettingsSearchIndex: SearchEntry[] = buildIndex();

// Rows the page shows only on Windows: the search finds them nowhere else.
export const WINDOWS_ONLY_ENTRIES: ReadonlySet<string> = new Set([`${CORE}openUwpTool`]);
