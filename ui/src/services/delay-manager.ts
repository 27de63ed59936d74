// The one delay store of the interface: every view that shows a proxy's delay reads and
// tests through it, so a value measured on one page shows on the others.
import { delayProxyByName, healthcheckNodeInProvider, type ProxyGroupView, type ProxyNodeView } from './cmds';

// A group member joined with what it names in the proxy view.
export type ResolvedMember =
  | { kind: 'node'; name: string; record: ProxyNodeView }
  | { kind: 'group'; name: string; group: ProxyGroupView }
  | { kind: 'unresolved'; name: string; reason: string };

export interface DelayEntry {
  delay: number;
  elapsed?: number;
  updatedAt: number;
}

export const DELAY_TESTING = -2;
export const DELAY_ERROR = 1000000;
export const DEFAULT_TIMEOUT = 10000;
export const FALLBACK_TEST_URL = 'http://cp.cloudflare.com/generate_204';
const ENTRY_LIFETIME = 1800000;
const MIN_TESTING_TIME = 500;
const MAX_WORKERS = 10;

export type DelayClass = 'testing' | 'untested' | 'error' | 'timeout' | 'measured';

export function timeoutOf(setting: unknown): number {
  return typeof setting === 'number' && setting > 0 ? setting : DEFAULT_TIMEOUT;
}

export function classifyDelay(delay: number, timeout = DEFAULT_TIMEOUT): DelayClass {
  if (delay === DELAY_TESTING) return 'testing';
  if (!Number.isFinite(delay) || delay < 0) return 'untested';
  if (delay > 100000) return 'error';
  if (delay === 0 || delay >= timeout) return 'timeout';
  return 'measured';
}

const RANK: Record<DelayClass, number> = { measured: 0, timeout: 1, error: 2, testing: 3, untested: 4 };

export function compareDelay(a: number, b: number, timeout = DEFAULT_TIMEOUT): number {
  const ca = classifyDelay(a, timeout);
  const cb = classifyDelay(b, timeout);
  if (ca !== cb) return RANK[ca] - RANK[cb];
  return ca === 'measured' ? a - b : 0;
}

export function formatDelay(delay: number, timeout = DEFAULT_TIMEOUT): string {
  switch (classifyDelay(delay, timeout)) {
    case 'untested':
      return '-';
    case 'testing':
      return 'testing';
    case 'timeout':
      return 'Timeout';
    case 'error':
      return 'Error';
    default:
      return String(delay);
  }
}

// A theme palette colour path, or nothing.
export function formatDelayColor(delay: number, timeout = DEFAULT_TIMEOUT): string | undefined {
  const c = classifyDelay(delay, timeout);
  if (c === 'untested' || c === 'testing') return undefined;
  if (c !== 'measured') return 'error.main';
  if (delay >= 400) return 'warning.main';
  if (delay >= 250) return 'primary.main';
  return 'success.main';
}

export function isValidTestUrl(raw: string | undefined | null): boolean {
  const text = (raw ?? '').trim();
  if (!text || text.length > 2084 || /[\s<>]/.test(text)) return false;
  if (!/^https?:\/\//i.test(text)) return false;
  try {
    const u = new URL(text);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

export interface DelayDeps {
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
  frame: (fn: () => void) => void;
  delayByName: (proxyName: string, testUrl: string, timeout: number) => Promise<{ delay: number }>;
  healthcheck: (providerName: string, proxyName: string, testUrl: string, timeout: number) => Promise<{ delay: number }>;
}

const realDeps: DelayDeps = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  random: Math.random,
  frame: (fn) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
    else if (typeof setTimeout === 'function') setTimeout(fn, 0);
    else queueMicrotask(fn);
  },
  delayByName: delayProxyByName,
  healthcheck: healthcheckNodeInProvider,
};

export interface GroupSnapshot {
  of: (member: ResolvedMember) => number;
}

type ItemListener = (entry: DelayEntry) => void;

const keyOf = (name: string, group?: string) => `${group ?? ''}::${name}`;

// A delay the core reported, in a test's answer or in a history sample, as the store keeps it.
// The core gives 0 for a test that failed, whether it ran out of time or broke (the plugin
// answers both error replies so), so a 0 from it is a failed test; only the interface's own
// time limit stores a timeout. Both ways in read the same, and a failed member shows the same.
function coreDelay(delay: number): number {
  return delay === 0 ? DELAY_ERROR : delay;
}

function lastHistoryDelay(member: ResolvedMember): number | undefined {
  const history = member.kind === 'node' ? member.record.history : member.kind === 'group' ? member.group.history : [];
  if (!history?.length) return undefined;
  return coreDelay(history[history.length - 1].delay);
}

export class DelayManager {
  private readonly cache = new Map<string, DelayEntry>();
  private readonly urls = new Map<string, string>();
  private readonly itemListeners = new Map<string, ItemListener>();
  private readonly groupListeners = new Map<string, Set<() => void>>();
  private pendingItems = new Map<string, DelayEntry[]>();
  private pendingGroups = new Set<string>();
  private readonly batches = new Map<string, number>();
  private readonly snapshots = new Map<string, GroupSnapshot>();
  private listSnapshots = new Map<string, Map<string, GroupSnapshot>>();
  private itemFlushQueued = false;
  private groupFlushQueued = false;

  constructor(private readonly deps: DelayDeps = realDeps) {}

  setUrl(group: string, url: string) {
    if (isValidTestUrl(url)) this.urls.set(group, url.trim());
    else this.urls.delete(group);
  }

  getUrl(group?: string): string {
    return (group !== undefined && this.urls.get(group)) || FALLBACK_TEST_URL;
  }

  setListener(name: string, group: string | undefined, cb: ItemListener) {
    this.itemListeners.set(keyOf(name, group), cb);
  }

  removeListener(name: string, group: string | undefined, cb?: ItemListener) {
    const key = keyOf(name, group);
    if (!cb || this.itemListeners.get(key) === cb) this.itemListeners.delete(key);
  }

  addGroupListener(group: string, cb: () => void): () => void {
    let set = this.groupListeners.get(group);
    if (!set) this.groupListeners.set(group, (set = new Set()));
    set.add(cb);
    return () => {
      const s = this.groupListeners.get(group);
      if (!s) return;
      s.delete(cb);
      if (s.size === 0) this.groupListeners.delete(group);
    };
  }

  setDelay(name: string, group: string | undefined, delay: number, extra?: { elapsed?: number }): DelayEntry {
    const entry: DelayEntry = { delay, elapsed: extra?.elapsed, updatedAt: this.deps.now() };
    const key = keyOf(name, group);
    this.cache.set(key, entry);
    const queued = this.pendingItems.get(key);
    if (queued) queued.push(entry);
    else this.pendingItems.set(key, [entry]);
    if (!this.itemFlushQueued) {
      this.itemFlushQueued = true;
      this.deps.frame(() => this.flushItems());
    }
    return entry;
  }

  getDelayUpdate(name: string, group?: string): DelayEntry | undefined {
    const key = keyOf(name, group);
    const entry = this.cache.get(key);
    if (!entry) return undefined;
    if (this.deps.now() - entry.updatedAt > ENTRY_LIFETIME) {
      this.cache.delete(key);
      return undefined;
    }
    return { ...entry };
  }

  getDelay(name: string, group?: string): number {
    return this.getDelayUpdate(name, group)?.delay ?? -1;
  }

  getDelayFix(member: ResolvedMember, group?: string): number {
    if (member.kind === 'unresolved') return -1;
    const fresh = this.getDelayUpdate(member.name, group);
    if (fresh && (fresh.delay >= 0 || fresh.delay === DELAY_TESTING)) return fresh.delay;
    return lastHistoryDelay(member) ?? -1;
  }

  private async measure(member: ResolvedMember, group: string, timeout: number): Promise<DelayEntry> {
    const url = this.getUrl(group);
    const start = this.deps.now();
    const source = member.kind === 'node' ? member.record.source : undefined;
    try {
      const command =
        source?.kind === 'provider'
          ? this.deps.healthcheck(source.providerName, source.proxyName, url, timeout)
          : this.deps.delayByName(member.name, url, timeout);
      // A late answer loses the race and is dropped; the command itself runs on.
      command.catch(() => {});
      const answer = await Promise.race([
        command.then((a) => ({ delay: coreDelay(a.delay) })),
        this.deps.sleep(timeout).then(() => ({ delay: 0 })),
      ]);
      const elapsed = this.deps.now() - start;
      if (elapsed < MIN_TESTING_TIME) await this.deps.sleep(MIN_TESTING_TIME - elapsed);
      return this.setDelay(member.name, group, answer.delay, { elapsed });
    } catch {
      const elapsed = this.deps.now() - start;
      await this.deps.sleep(MIN_TESTING_TIME);
      return this.setDelay(member.name, group, DELAY_ERROR, { elapsed });
    }
  }

  async checkDelay(member: ResolvedMember, group: string, timeout: number): Promise<DelayEntry> {
    this.setDelay(member.name, group, DELAY_TESTING);
    const entry = await this.measure(member, group, timeout);
    this.notifyGroup(group);
    return entry;
  }

  async checkListDelay(members: ResolvedMember[], group: string, timeout: number, concurrency = 36): Promise<void> {
    this.batches.set(group, (this.batches.get(group) ?? 0) + 1);
    try {
      for (const m of members) this.setDelay(m.name, group, DELAY_TESTING);
      let cursor = 0;
      const workers = Math.min(concurrency, members.length, MAX_WORKERS);
      const work = async () => {
        while (cursor < members.length) {
          const index = cursor++;
          const m = members[index];
          if (index > 0) await this.deps.sleep(Math.floor(this.deps.random() * 200));
          try {
            await this.measure(m, group, timeout);
          } catch {
            this.setDelay(m.name, group, DELAY_ERROR);
          }
        }
      };
      await Promise.all(Array.from({ length: workers }, work));
    } finally {
      const left = (this.batches.get(group) ?? 1) - 1;
      if (left <= 0) {
        this.batches.delete(group);
        this.notifyGroup(group);
      } else {
        this.batches.set(group, left);
      }
    }
  }

  notifyGroup(group: string) {
    if ((this.batches.get(group) ?? 0) > 0) return;
    this.snapshots.delete(group);
    this.listSnapshots = new Map();
    this.pendingGroups.add(group);
    if (!this.groupFlushQueued) {
      this.groupFlushQueued = true;
      this.deps.frame(() => this.flushGroups());
    }
  }

  groupDelays(group: string): GroupSnapshot {
    let s = this.snapshots.get(group);
    if (!s) {
      s = { of: (member) => this.getDelayFix(member, group) };
      this.snapshots.set(group, s);
    }
    return s;
  }

  groupsDelays(groups: string): Map<string, GroupSnapshot> {
    let map = this.listSnapshots.get(groups);
    if (!map) {
      map = new Map(groups.split(' ').map((g) => [g, this.groupDelays(g)]));
      this.listSnapshots.set(groups, map);
    }
    return map;
  }

  private flushItems() {
    this.itemFlushQueued = false;
    const queue = this.pendingItems;
    this.pendingItems = new Map();
    for (const [key, entries] of queue) {
      for (const entry of entries) {
        const cb = this.itemListeners.get(key);
        if (!cb) break;
        try {
          cb(entry);
        } catch (e) {
          console.error('[DelayManager] item listener failed:', e);
        }
      }
    }
  }

  private flushGroups() {
    this.groupFlushQueued = false;
    const groups = this.pendingGroups;
    this.pendingGroups = new Set();
    for (const g of groups) {
      for (const cb of [...(this.groupListeners.get(g) ?? [])]) {
        try {
          cb();
        } catch (e) {
          console.error('[DelayManager] group listener failed:', e);
        }
      }
    }
  }
}

export const delayManager = new DelayManager();
