// What the proxies page shows, worked out without React: member resolution, filters, sorting,
// the flat row list, the column count and the head states kept in local storage.
import { buildTextMatcher } from '../../components/base/text-matcher';
import { compareDelay, type GroupSnapshot, type ResolvedMember } from '../../services/delay-manager';
import type { ProxyGroupView, ProxyMemberRef, ProxyViewV1 } from '../../services/cmds';

export type { ResolvedMember } from '../../services/delay-manager';

export interface HeadState {
  open: boolean;
  showType: boolean;
  sortType: 0 | 1 | 2;
  filterText: string;
  filterMatchCase: boolean;
  filterMatchWholeWord: boolean;
  filterUseRegularExpression: boolean;
  textState: 'filter' | 'url' | null;
  testUrl: string;
}

export const DEFAULT_HEAD: HeadState = {
  open: false,
  showType: true,
  sortType: 0,
  filterText: '',
  filterMatchCase: false,
  filterMatchWholeWord: false,
  filterUseRegularExpression: false,
  textState: null,
  testUrl: '',
};

export const HEAD_STATE_KEY = 'proxy-head-state';
export const SCROLL_KEY = 'proxy-scroll-positions';
export const CHAIN_ENABLED_KEY = 'proxy-chain-mode-enabled';

export type Mode = 'rule' | 'global' | 'direct';

// Names the core answers itself; they have no delay worth showing.
export const BUILTIN_NAMES = new Set(['DIRECT', 'REJECT', 'REJECT-DROP', 'PASS', 'COMPATIBLE']);
export const SELECTABLE_TYPES = new Set(['Selector', 'URLTest', 'Fallback']);

export function findGroup(view: ProxyViewV1, name: string): ProxyGroupView | undefined {
  if (view.global?.name === name) return view.global;
  return view.groups.find((g) => g.name === name);
}

export function resolveMember(view: ProxyViewV1, ref: ProxyMemberRef): ResolvedMember {
  if (ref.kind === 'node') {
    const record = view.records[ref.recordId];
    if (!record) throw new Error(`Proxy view record not found: ${ref.recordId}`);
    return { kind: 'node', name: ref.name, record };
  }
  if (ref.kind === 'group') {
    const group = findGroup(view, ref.name);
    if (!group) throw new Error(`Proxy view group not found: ${ref.name}`);
    return { kind: 'group', name: ref.name, group };
  }
  return { kind: 'unresolved', name: ref.name, reason: ref.reason };
}

export const memberType = (m: ResolvedMember) =>
  m.kind === 'node' ? m.record.type : m.kind === 'group' ? m.group.type : m.reason;

const DELAY_FILTER = /delay([=<>])(\d+|timeout|error)/i;

export function filterMembers(
  members: ResolvedMember[],
  head: Pick<HeadState, 'filterText' | 'filterMatchCase' | 'filterMatchWholeWord' | 'filterUseRegularExpression'>,
  delayOf: (m: ResolvedMember) => number,
): ResolvedMember[] {
  const text = head.filterText.trim();
  if (!text) return members;
  const delay = DELAY_FILTER.exec(text);
  if (delay) {
    const op = delay[1];
    const word = delay[2].toLowerCase();
    const bound = word === 'error' ? 100000 : word === 'timeout' ? 3000 : Number(word);
    return members.filter((m) => {
      const d = delayOf(m);
      if (d < 0) return false;
      if (op === '=') {
        if (word === 'error') return d >= 100000;
        if (word === 'timeout') return d >= 3000 && d < 100000;
        return d === bound;
      }
      return op === '<' ? d <= bound : d >= bound;
    });
  }
  const typeAt = text.toLowerCase().indexOf('type=');
  if (typeAt >= 0) {
    const wanted = text.slice(typeAt + 5).toLowerCase();
    return members.filter((m) => memberType(m).toLowerCase().includes(wanted));
  }
  const { matcher } = buildTextMatcher(text, {
    matchCase: head.filterMatchCase,
    matchWholeWord: head.filterMatchWholeWord,
    useRegularExpression: head.filterUseRegularExpression,
  });
  return members.filter((m) => matcher(m.name));
}

const collator = new Intl.Collator(undefined);

export function sortMembers(
  members: ResolvedMember[],
  sortType: number,
  delayOf: (m: ResolvedMember) => number,
  timeout: number,
): ResolvedMember[] {
  if (sortType === 1 && members.length > 1) {
    const delays = new Map(members.map((m) => [m, delayOf(m)]));
    return [...members].sort((a, b) => compareDelay(delays.get(a)!, delays.get(b)!, timeout));
  }
  if (sortType === 2) return [...members].sort((a, b) => collator.compare(a.name, b.name));
  return members;
}

export function columnCount(setting: unknown, width: number): number {
  if (typeof setting === 'number' && setting >= 1 && setting <= 5) return setting;
  if (width > 1920) return 5;
  if (width > 1450) return 4;
  if (width > 1024) return 3;
  if (width >= 600) return 2;
  return 1;
}

export function normaliseMode(mode: unknown): Mode | 'unknown' | undefined {
  if (typeof mode !== 'string' || mode === '') return undefined;
  const m = mode.toLowerCase();
  return m === 'rule' || m === 'global' || m === 'direct' ? m : 'unknown';
}

// The groups a mode shows, in order.
export function shownGroups(view: ProxyViewV1, mode: Mode): ProxyGroupView[] {
  if (mode === 'global') {
    if (!view.global) return [];
    const out = [view.global];
    const now = view.global.now;
    const selected = now ? view.groups.find((g) => g.name === now) : undefined;
    if (selected && selected.name !== view.global.name) out.push(selected);
    return out;
  }
  if (view.groups.length === 0 && view.global) return [view.global];
  return view.groups.filter((g) => !g.hidden);
}

export type Row =
  | { kind: 'header'; key: string; group: ProxyGroupView; head: HeadState }
  | { kind: 'tools'; key: string; group: ProxyGroupView; head: HeadState }
  | { kind: 'member'; key: string; group: ProxyGroupView; head: HeadState; member: ResolvedMember; index: number }
  | { kind: 'columns'; key: string; group: ProxyGroupView; head: HeadState; members: ResolvedMember[]; index: number }
  | { kind: 'empty'; key: string; group: ProxyGroupView; head: HeadState };

const memberKey = (group: string, m: ResolvedMember, index: number) =>
  `${group}:${index}:${m.kind === 'node' ? m.record.recordId : m.name}`;

export interface BuildInput {
  view: ProxyViewV1;
  mode: Mode;
  heads: Record<string, HeadState>;
  columns: number;
  timeout: number;
  snapshotOf: (group: string) => GroupSnapshot;
}

interface CachedGroup {
  now?: string;
  members: ProxyMemberRef[];
  head: HeadState;
  columns: number;
  timeout: number;
  snapshot: GroupSnapshot;
  global: boolean;
  rows: Row[];
}

// Rebuilds only groups whose inputs changed; hands back the previous list when nothing did.
export class RowBuilder {
  private cache = new Map<string, CachedGroup>();
  private last: Row[] = [];

  build({ view, mode, heads, columns, timeout, snapshotOf }: BuildInput): Row[] {
    const next = new Map<string, CachedGroup>();
    const rows: Row[] = [];
    for (const group of shownGroups(view, mode)) {
      const isGlobal = view.global !== null && group.name === view.global.name;
      const head = heads[group.name] ?? DEFAULT_HEAD;
      const snapshot = snapshotOf(group.name);
      const old = this.cache.get(group.name);
      let groupRows: Row[];
      if (
        old &&
        old.now === group.now &&
        old.members === group.members &&
        old.head === head &&
        old.columns === columns &&
        old.timeout === timeout &&
        old.snapshot === snapshot &&
        old.global === isGlobal
      ) {
        groupRows = old.rows;
      } else {
        groupRows = buildGroupRows(view, group, head, isGlobal, columns, timeout, snapshot);
      }
      next.set(group.name, {
        now: group.now,
        members: group.members,
        head,
        columns,
        timeout,
        snapshot,
        global: isGlobal,
        rows: groupRows,
      });
      rows.push(...groupRows);
    }
    this.cache = next;
    if (rows.length === this.last.length && rows.every((r, i) => r === this.last[i])) return this.last;
    this.last = rows;
    return rows;
  }
}

export function buildGroupRows(
  view: ProxyViewV1,
  group: ProxyGroupView,
  head: HeadState,
  isGlobal: boolean,
  columns: number,
  timeout: number,
  snapshot: GroupSnapshot,
): Row[] {
  const rows: Row[] = [];
  if (isGlobal) rows.push({ kind: 'tools', key: `head-${group.name}`, group, head });
  else rows.push({ kind: 'header', key: group.name, group, head });
  if (!isGlobal && !head.open) return rows;
  const resolved = group.members.map((ref) => resolveMember(view, ref));
  const delayOf = (m: ResolvedMember) => snapshot.of(m);
  const shown = sortMembers(filterMembers(resolved, head, delayOf), head.sortType, delayOf, timeout);
  if (shown.length === 0) {
    rows.push({ kind: 'empty', key: `empty-${group.name}`, group, head });
    return rows;
  }
  if (columns > 1) {
    for (let i = 0; i < shown.length; i += columns) {
      const members = shown.slice(i, i + columns);
      rows.push({ kind: 'columns', key: `col:${memberKey(group.name, members[0], i)}`, group, head, members, index: i });
    }
  } else {
    shown.forEach((member, index) =>
      rows.push({ kind: 'member', key: memberKey(group.name, member, index), group, head, member, index }),
    );
  }
  return rows;
}

// Rows a user sees: anything but headers of hidden groups.
export const hasVisibleRow = (rows: Row[]) => rows.some((r) => r.kind !== 'header' || !r.group.hidden);

// The same answer without building rows: the global group always has its tools row.
export const hasVisibleGroup = (view: ProxyViewV1, mode: Mode) =>
  shownGroups(view, mode).some((g) => g.name === view.global?.name || !g.hidden);

export type BodyState =
  | { kind: 'direct' }
  | { kind: 'loading' }
  | { kind: 'empty'; reason: 'no-subscriptions' | 'inactive-subscription' | 'core-unavailable' | 'no-proxy-info' }
  | { kind: 'list' };

export function bodyState(p: {
  mode: Mode;
  profiles?: { current?: string | null; items?: { type?: string | null; uid?: string | null }[] | null };
  proxyViewPending: boolean;
  runStateKnown: boolean;
  hasRows: boolean;
  runningMode?: string;
  proxyViewError: boolean;
}): BodyState {
  if (p.mode === 'direct') return { kind: 'direct' };
  if (!p.profiles || p.proxyViewPending || !p.runStateKnown) return { kind: 'loading' };
  const subs = (p.profiles.items ?? []).filter((i) => i.type === 'remote' || i.type === 'local');
  if (subs.length === 0) return { kind: 'empty', reason: 'no-subscriptions' };
  if (!subs.some((i) => i.uid === p.profiles!.current)) return { kind: 'empty', reason: 'inactive-subscription' };
  if (!p.hasRows) {
    const down = p.runningMode === 'NotRunning' || p.proxyViewError;
    return { kind: 'empty', reason: down ? 'core-unavailable' : 'no-proxy-info' };
  }
  return { kind: 'list' };
}

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or locked storage only loses a view option.
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function loadHeadStates(profile: string): Record<string, HeadState> {
  const all = readJson(HEAD_STATE_KEY);
  if (!isObject(all)) return {};
  const mine = all[profile];
  if (!isObject(mine)) return {};
  const out: Record<string, HeadState> = {};
  for (const [group, v] of Object.entries(mine)) if (isObject(v)) out[group] = { ...DEFAULT_HEAD, ...v } as HeadState;
  return out;
}

export function saveHeadStates(profile: string, heads: Record<string, HeadState>) {
  const all = readJson(HEAD_STATE_KEY);
  writeJson(HEAD_STATE_KEY, { ...(isObject(all) ? all : {}), [profile]: heads });
}

export function patchHead(heads: Record<string, HeadState>, group: string, patch: Partial<HeadState>) {
  return { ...heads, [group]: { ...(heads[group] ?? DEFAULT_HEAD), ...patch } };
}

export function loadScroll(key: string): number {
  const all = readJson(SCROLL_KEY);
  const v = isObject(all) ? all[key] : undefined;
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function saveScroll(key: string, offset: number) {
  const all = readJson(SCROLL_KEY);
  writeJson(SCROLL_KEY, { ...(isObject(all) ? all : {}), [key]: offset });
}

export function readFlag(key: string): boolean {
  try {
    return localStorage.getItem(key) === 'true';
  } catch {
    return false;
  }
}

// The image a group icon shows before any download: URL, data URL or inline SVG.
export { iconSource } from '../../utils/icon-source';

export function iconCacheName(group: string, url: string): string {
  const last = url.split('?')[0].split('/').filter(Boolean).pop() ?? '';
  return `${group.replace(/\s/g, '')}-${last}`;
}

export function jumpLabel(name: string): string {
  const first = [...name][0];
  return first ?? '?';
}

export function nextSort(sortType: number): 0 | 1 | 2 {
  return ((sortType + 1) % 3) as 0 | 1 | 2;
}
