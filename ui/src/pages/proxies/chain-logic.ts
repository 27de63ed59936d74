// The proxy chain without React: candidates, resolving stored items against them, whether the
// chain is connected and whether it may connect, and what is kept in local storage.
import yaml from 'js-yaml';

import type { ProxyGroupView, ProxyNodeSource, ProxyViewV1 } from '../../services/cmds';
import type { ResolvedMember } from '../../services/delay-manager';
import type { Mode } from './logic';

export const CHAIN_ITEMS_KEY = 'proxy-chain-items';
export const CHAIN_GROUP_KEY = 'proxy-chain-group';
export const CHAIN_EXIT_KEY = 'proxy-chain-exit-node';

export interface ChainItem {
  id: string;
  name: string;
  recordId?: string;
  source?: ProxyNodeSource;
  type?: string;
  delay?: number;
}

export const isChainGroup = (g: ProxyGroupView) => g.type === 'Selector' || g.type === 'URLTest';

export function chainGroups(view: ProxyViewV1 | undefined): ProxyGroupView[] {
  return (view?.groups ?? []).filter(isChainGroup);
}

export function selectedChainGroup(view: ProxyViewV1 | undefined, mode: Mode, picked: string | null): ProxyGroupView | undefined {
  const groups = chainGroups(view);
  const chosen = picked ? groups.find((g) => g.name === picked) : undefined;
  if (chosen) return chosen;
  return mode === 'rule' ? groups[0] : undefined;
}

// The nodes that can be added: a rule group's non-group members, or the core's own proxies
// that the runtime configuration lists.
export function chainCandidates(
  view: ProxyViewV1 | undefined,
  mode: Mode,
  group: ProxyGroupView | undefined,
  runtimeProxyNames: Set<string>,
): ResolvedMember[] {
  if (!view) return [];
  if (mode === 'rule' && group) {
    const out: ResolvedMember[] = [];
    for (const ref of group.members) {
      if (ref.kind === 'group') continue;
      if (ref.kind === 'unresolved') {
        out.push({ kind: 'unresolved', name: ref.name, reason: ref.reason });
        continue;
      }
      const record = view.records[ref.recordId];
      if (!record) throw new Error(`Proxy view record not found: ${ref.recordId}`);
      out.push({ kind: 'node', name: ref.name, record });
    }
    return out;
  }
  if (!view.global) return [];
  const out: ResolvedMember[] = [];
  for (const id of view.standalone) {
    const record = view.records[id];
    if (!record || record.source.kind !== 'core' || !runtimeProxyNames.has(record.source.proxyName)) continue;
    out.push({ kind: 'node', name: record.name, record });
  }
  return out;
}

export function runtimeProxyNames(runtime: Record<string, unknown> | null | undefined): Set<string> {
  const list = runtime?.proxies;
  const names = new Set<string>();
  if (Array.isArray(list)) {
    for (const p of list) {
      const name = (p as { name?: unknown } | null)?.name;
      if (typeof name === 'string') names.add(name);
    }
  }
  return names;
}

// Order-insensitive to nothing: a change of order is a change of the set to test.
export function candidatesSignature(list: ResolvedMember[]): string {
  return list
    .map((m) => {
      if (m.kind !== 'node') return `${m.kind}:${m.name}`;
      const s = m.record.source;
      return `node:${m.name}:${s.kind}:${s.kind === 'provider' ? s.providerName : ''}:${s.proxyName}`;
    })
    .join('\n');
}

const sameSource = (a: ProxyNodeSource, b: ProxyNodeSource) =>
  a.kind === b.kind &&
  a.proxyName === b.proxyName &&
  (a.kind !== 'provider' || (b.kind === 'provider' && a.providerName === b.providerName));

const lastDelay = (m: ResolvedMember & { kind: 'node' }) => {
  const h = m.record.history;
  return h.length ? h[h.length - 1].delay : undefined;
};

export function resolveItem(item: ChainItem, candidates: ResolvedMember[] | undefined): ChainItem {
  const unresolved = { ...item, recordId: undefined, delay: undefined };
  if (!candidates) return unresolved;
  const ids = new Set<string>();
  let match: (ResolvedMember & { kind: 'node' }) | undefined;
  for (const c of candidates) {
    if (c.kind !== 'node' || c.name !== item.name) continue;
    if (item.source && !sameSource(item.source, c.record.source)) continue;
    ids.add(c.record.recordId);
    match = c;
  }
  if (ids.size !== 1 || !match) return unresolved;
  return {
    ...item,
    recordId: match.record.recordId,
    source: match.record.source,
    type: match.record.type,
    delay: lastDelay(match),
  };
}

export function resolveChain(items: ChainItem[], candidates: ResolvedMember[] | undefined): ChainItem[] {
  return items.map((i) => resolveItem(i, candidates));
}

export type AddResult = { ok: true; items: ChainItem[] } | { ok: false; reason: 'unresolved' | 'duplicate' };

export function addCandidate(items: ChainItem[], c: ResolvedMember, now: number): AddResult {
  if (c.kind !== 'node') return { ok: false, reason: 'unresolved' };
  if (items.some((i) => i.recordId === c.record.recordId)) return { ok: false, reason: 'duplicate' };
  return {
    ok: true,
    items: [
      ...items,
      {
        id: `${c.name}_${now}`,
        name: c.name,
        recordId: c.record.recordId,
        source: c.record.source,
        type: c.record.type,
        delay: lastDelay(c),
      },
    ],
  };
}

export function moveItem(items: ChainItem[], from: number, to: number): ChainItem[] {
  if (from === to || from < 0 || to < 0 || from >= items.length || to >= items.length) return items;
  const out = [...items];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

export function isConnected(p: {
  items: ChainItem[];
  exitNode: string | null;
  mode: Mode;
  view: ProxyViewV1 | undefined;
  group: ProxyGroupView | undefined;
}): boolean {
  const last = p.items[p.items.length - 1];
  if (!last) return false;
  if (p.exitNode !== null && p.exitNode === last.name) return true;
  if (p.items.length < 2) return false;
  const now = p.mode === 'global' ? p.view?.global?.now : p.group?.now;
  return now !== undefined && now === last.name;
}

export function connectDisabled(p: {
  busy: boolean;
  connected: boolean;
  items: ChainItem[];
  mode: Mode;
  view: ProxyViewV1 | undefined;
  group: ProxyGroupView | undefined;
}): boolean {
  if (p.busy) return true;
  if (p.connected) return false;
  if (p.items.length < 2 || p.items.some((i) => !i.recordId)) return true;
  if (p.mode === 'global' && !p.view?.global) return true;
  return p.mode === 'rule' && !p.group;
}

// The installed chain as the backend answers it: one item per entry of its `proxies` list.
export function parseInstalledChain(yamlText: string | null | undefined, now: number): ChainItem[] {
  if (!yamlText) return [];
  const doc = yaml.load(yamlText) as { proxies?: unknown } | null;
  const list = Array.isArray(doc?.proxies) ? doc.proxies : [];
  const out: ChainItem[] = [];
  list.forEach((p, i) => {
    const name = (p as { name?: unknown } | null)?.name;
    if (typeof name !== 'string') return;
    const type = (p as { type?: unknown }).type;
    out.push({ id: `${name}_${now}_${i}`, name, type: typeof type === 'string' ? type : undefined });
  });
  return out;
}

export function loadChainItems(): ChainItem[] {
  try {
    const v = JSON.parse(localStorage.getItem(CHAIN_ITEMS_KEY) ?? '[]') as unknown;
    if (!Array.isArray(v)) return [];
    return v
      .filter((i): i is Record<string, unknown> => typeof i === 'object' && i !== null && typeof i.name === 'string')
      .map((i) => ({
        id: typeof i.id === 'string' ? i.id : String(i.name),
        name: i.name as string,
        type: typeof i.type === 'string' ? i.type : undefined,
        delay: typeof i.delay === 'number' ? i.delay : undefined,
      }));
  } catch {
    return [];
  }
}

export function saveChainItems(items: ChainItem[]) {
  try {
    if (items.length === 0) localStorage.removeItem(CHAIN_ITEMS_KEY);
    else
      localStorage.setItem(
        CHAIN_ITEMS_KEY,
        JSON.stringify(items.map(({ id, name, type, delay }) => ({ id, name, type, delay }))),
      );
  } catch {
    // Storage refused: the chain lives on for this session.
  }
}

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function removeChainKeys() {
  try {
    for (const k of [CHAIN_GROUP_KEY, CHAIN_EXIT_KEY, CHAIN_ITEMS_KEY]) localStorage.removeItem(k);
  } catch {
    // Nothing to keep tidy then.
  }
}

export function chainDelayColor(delay: number): 'success' | 'warning' | 'error' {
  if (delay > 0 && delay < 200) return 'success';
  if (delay > 0 && delay < 800) return 'warning';
  return 'error';
}
