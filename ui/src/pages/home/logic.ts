// The home page's rules that need no page around them: which cards show, the figures the
// cards write, the mode and group each card settles on.
import type { IPelmar, PrfItem, ProxyGroupView, ProxyMemberRef, ProxyViewV1 } from '../../services/cmds';
import { compareDelay, type ResolvedMember } from '../../services/delay-manager';
import { parseTraffic } from '../../utils/size';

export const CARD_KEYS = ['profile', 'proxy', 'network', 'mode', 'traffic', 'test', 'ip', 'ruruvinfo', 'systeminfo'] as const;
export type CardKey = (typeof CARD_KEYS)[number];

export const DEFAULT_FLAGS: Record<string, boolean> = {
  profile: true,
  proxy: true,
  network: true,
  mode: true,
  traffic: true,
  test: true,
  ip: true,
  ruruvinfo: true,
  systeminfo: true,
  info: false,
};

export const CARD_WIDTH: Record<CardKey, 6 | 12> = {
  profile: 6,
  proxy: 6,
  network: 6,
  mode: 6,
  traffic: 12,
  test: 6,
  ip: 6,
  ruruvinfo: 6,
  systeminfo: 6,
};

// A stored object replaces the defaults whole: a key it lacks hides that card.
export function cardFlags(settings: IPelmar | undefined): Record<string, boolean> {
  const stored = settings?.home_cards;
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    const out: Record<string, boolean> = {};
    for (const [k, v] of Object.entries(stored as Record<string, unknown>)) out[k] = v === true;
    return out;
  }
  return { ...DEFAULT_FLAGS };
}

export function visibleCards(flags: Record<string, boolean>): CardKey[] {
  return CARD_KEYS.filter((k) => flags[k] === true);
}

// Profile card.

export function sourceHost(url: string | undefined): string | undefined {
  if (!url) return undefined;
  try {
    const u = new URL(url);
    if (u.protocol === 'http:' || u.protocol === 'https:') return u.host;
  } catch {
    // Not an address: shown as a local source.
  }
  return 'local';
}

export function usedPercent(extra: { upload?: number; download?: number; total?: number } | undefined): number {
  const total = Number(extra?.total);
  if (!extra || !(total > 0)) return 0;
  const used = (Number(extra.upload) || 0) + (Number(extra.download) || 0);
  return Math.min(100, Math.round((used / total) * 100));
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatDate(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function formatDateTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${formatDate(seconds)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export const hasUpdateTime = (p: PrfItem) => typeof p.updated === 'number' && p.updated > 0;

// Proxy mode card.

export const MODES = ['rule', 'global', 'direct'] as const;
export type Mode = (typeof MODES)[number];

export function asMode(v: unknown): Mode | undefined {
  if (typeof v !== 'string') return undefined;
  const m = v.toLowerCase();
  return (MODES as readonly string[]).includes(m) ? (m as Mode) : undefined;
}

// The mode being sent wins; then the core's own; the saved and the generated ones only stand in
// when the core gives none.
export function currentMode(sending: Mode | undefined, coreMode: unknown, saved: unknown, runtime: unknown): Mode | undefined {
  return sending ?? asMode(coreMode) ?? asMode(saved) ?? asMode(runtime);
}

// Network settings card.

export function systemProxyIndicator(
  settings: IPelmar | undefined,
  sys: { enable: boolean; server: string } | undefined,
  auto: { enable: boolean; url: string } | undefined,
  mixedPort: number,
  pacPort: number | undefined,
): boolean {
  const host = (settings?.proxy_host as string | undefined) || '127.0.0.1';
  if (settings?.proxy_auto_config) {
    return !!auto?.enable && pacPort !== undefined && auto.url === `http://${host}:${pacPort}/commands/pac`;
  }
  return !!sys?.enable && sys.server === `${host}:${mixedPort}`;
}

export const TAB_KEY = 'tarnwick-proxy-active-tab';

export function readTab(): 'system' | 'tun' {
  try {
    return localStorage.getItem(TAB_KEY) === 'tun' ? 'tun' : 'system';
  } catch {
    return 'system';
  }
}

// Current proxy card.

export const GROUP_KEY = 'tarnwick-selected-proxy-group';
export const SORT_KEY = 'tarnwick-proxy-sort-type';

export function candidateGroups(view: ProxyViewV1 | undefined): ProxyGroupView[] {
  return (view?.groups ?? []).filter((g) => !g.hidden && (g.type === 'Selector' || g.type === 'URLTest'));
}

const KEYWORDS = ['auto', 'select', 'proxy', '节点选择', '自动选择'];

export function groupInUse(mode: string, view: ProxyViewV1 | undefined, current: string, stored: string | undefined): string {
  if (mode === 'direct') return 'DIRECT';
  if (!view) return current;
  if (mode === 'global') return view.global?.name ?? 'GLOBAL';
  const candidates = candidateGroups(view);
  const has = (n: string | undefined) => n !== undefined && candidates.some((g) => g.name === n);
  if (has(current)) return current;
  if (has(stored)) return stored!;
  const byWord = candidates.find((g) => KEYWORDS.some((w) => g.name.toLowerCase().includes(w)));
  return byWord?.name ?? candidates[0]?.name ?? '';
}

export function groupRecord(mode: string, view: ProxyViewV1 | undefined, group: string): ProxyGroupView | undefined {
  if (mode === 'direct' || !view) return undefined;
  if (mode === 'global') return view.global ?? undefined;
  return candidateGroups(view).find((g) => g.name === group);
}

export type Resolved = ResolvedMember;

// A member whose record the view lacks counts as unresolved: the card shows it greyed.
export function resolveMember(view: ProxyViewV1, m: ProxyMemberRef): Resolved {
  if (m.kind === 'node') {
    const record = view.records[m.recordId];
    return record ? { kind: 'node', name: m.name, record } : { kind: 'unresolved', name: m.name, reason: 'missing' };
  }
  if (m.kind === 'group') {
    const group = view.groups.find((g) => g.name === m.name) ?? (view.global?.name === m.name ? view.global : undefined);
    return group ? { kind: 'group', name: m.name, group } : { kind: 'unresolved', name: m.name, reason: 'missing' };
  }
  return { kind: 'unresolved', name: m.name, reason: m.reason };
}

// The record a resolved member shows: its node, or the group it names.
export const memberRecord = (r: Found) => (r.kind === 'node' ? r.record : r.group);

export type Found = Exclude<Resolved, { kind: 'unresolved' }>;

export function currentMember(mode: string, view: ProxyViewV1 | undefined, group: ProxyGroupView | undefined): Found | undefined {
  if (!view) return undefined;
  if (mode === 'direct') {
    const record = view.direct ? view.records[view.direct] : undefined;
    return record ? { kind: 'node', name: record.name, record } : undefined;
  }
  if (!group?.now) return undefined;
  const ref = group.members.find((m) => m.name === group.now);
  const found = ref ? resolveMember(view, ref) : undefined;
  return found?.kind === 'unresolved' ? undefined : found;
}

// What the node field lists: a closed field holds only the current node, hidden, so that
// a group of thousands costs one item per render instead of one per member.
export function listedMembers(
  open: boolean,
  shown: Resolved[],
  current: string | undefined,
): { items: Resolved[]; hiddenCurrent: boolean } {
  if (!open) return { items: [], hiddenCurrent: current !== undefined };
  return { items: shown, hiddenCurrent: current !== undefined && !shown.some((o) => o.name === current) };
}

export interface DelayStatus {
  key: string;
  bars: 0 | 1 | 2 | 3 | 4 | 'off';
  colour: 'text.secondary' | 'error' | 'warning' | 'info' | 'success';
}

// Fixed bounds: they do not follow the configured time-out.
export function delayStatus(delay: number): DelayStatus {
  if (delay === -2) return { key: 'testing', bars: 0, colour: 'text.secondary' };
  if (delay === -1) return { key: 'notTested', bars: 0, colour: 'text.secondary' };
  if (delay > 100000) return { key: 'error', bars: 'off', colour: 'error' };
  if (delay === 0 || delay >= 10000) return { key: 'timeout', bars: 'off', colour: 'error' };
  if (delay >= 500) return { key: 'high', bars: 1, colour: 'error' };
  if (delay >= 300) return { key: 'moderate', bars: 2, colour: 'warning' };
  if (delay >= 200) return { key: 'good', bars: 3, colour: 'info' };
  return { key: 'excellent', bars: 4, colour: 'success' };
}

// `delayOf`: the group's delay snapshot.
export function sortMembers(members: Resolved[], sort: number, timeout: number, delayOf: (r: Resolved) => number): Resolved[] {
  if (sort === 2) return [...members].sort((a, b) => a.name.localeCompare(b.name));
  if (sort === 1) {
    return [...members].sort((a, b) => compareDelay(delayOf(a), delayOf(b), timeout) || a.name.localeCompare(b.name));
  }
  return members;
}

export function autoCheckInterval(minutes: unknown): number {
  const m = typeof minutes === 'number' && minutes > 0 ? minutes : 5;
  return Math.max(1, Math.round(m));
}

// Information cards.

export function formatUptime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${h}:${pad2(m)}:${pad2(s)}`;
}

export function osInfoText(name: string | undefined, version: string | undefined): string {
  const n = name ?? '';
  let v = version ?? '';
  if (n && v.toLowerCase().startsWith(n.toLowerCase())) v = v.slice(n.length).trim();
  return `${n} ${v}`.trim();
}

export type RunningCase = 'notRunning' | 'adminSidecar' | 'adminService' | 'sidecar' | 'service';

export function runningCase(mode: string, isAdmin: boolean): RunningCase {
  if (mode === 'NotRunning') return 'notRunning';
  if (isAdmin && mode === 'Sidecar') return 'adminSidecar';
  if (isAdmin && mode === 'Service') return 'adminService';
  if (mode === 'Sidecar') return 'sidecar';
  return 'service';
}

export function countryFlag(code: string | undefined): string {
  const c = (code ?? '').toUpperCase();
  if (!/^[A-Z]{2}$/.test(c)) return '';
  return String.fromCodePoint(...[...c].map((ch) => 127397 + ch.charCodeAt(0)));
}

// A total the core does not send (older cores send only the rates) is shown as unknown.
export const totalFigure = (bytes: number | undefined): [string, string] =>
  bytes === undefined ? ['-', ''] : parseTraffic(bytes);
