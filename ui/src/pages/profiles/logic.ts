// The profiles page's decisions, apart from React so they can be driven directly.
import type { PrfExtra, PrfItem, PrfOption, ProfileCreate, ValidationOutcome } from '../../services/cmds';
import type { CommandFailure } from '../../services/cmds';
import { isCommandFailure } from '../../services/failure';
import { parseTraffic } from '../../utils/size';

export const isShownItem = (i: PrfItem) => i.type === 'local' || i.type === 'remote';

// Scheme http(s) and a host; a bare host without a dot is fine.
export function isValidProfileUrl(text: string): boolean {
  const v = text.trim();
  if (!/^https?:\/\//i.test(v)) return false;
  try {
    const u = new URL(v);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

export const sizeText = (bytes: number) => parseTraffic(bytes).join('');

export function usageFigures(extra: Partial<PrfExtra> | undefined) {
  const upload = extra?.upload ?? 0;
  const download = extra?.download ?? 0;
  const total = extra?.total ?? 0;
  const percent = Math.min(100, Math.round(((download + upload) * 100) / (total + 0.01)) + 1);
  return { used: sizeText(upload + download), total: sizeText(total), percent, showBar: total > 0 };
}

function pad(n: number) {
  return String(n).padStart(2, '0');
}

// Seconds since the epoch as a local date; 0 or nothing is "-".
export function dateText(seconds: number | null | undefined): string {
  if (!seconds) return '-';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The host (with port) of an http(s) source; "local file" stands for any other url.
export function sourceHost(url: string | undefined): { kind: 'none' } | { kind: 'host'; host: string } | { kind: 'local' } {
  if (!url) return { kind: 'none' };
  try {
    const u = new URL(url);
    if (u.protocol === 'http:' || u.protocol === 'https:') return { kind: 'host', host: u.host };
  } catch {
    // falls through to the local-file text
  }
  return { kind: 'local' };
}

export function qrText(url: string, name: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}name=${encodeURIComponent(name)}`;
}

const HOUR = 3_600_000;
const DAY = 86_400_000;

// When the relative update time should be drawn again; null once it is a day old.
export function relativeTimerDelay(updatedSeconds: number, nowMs: number): number | null {
  if (!updatedSeconds) return null;
  const age = nowMs - updatedSeconds * 1000;
  if (age >= DAY) return null;
  return age < HOUR ? 50_000 : 3_000_000;
}

export type NextUpdate =
  { key: 'disabled' } | { key: 'noSchedule' } | { key: 'unknown' } | { key: 'failed' } | { key: 'next'; text: string };

export function nextUpdateStatus(interval: number | null | undefined, next: number | null | 'error', nowMs: number): NextUpdate {
  if (!interval || interval <= 0) return { key: 'disabled' };
  if (next === 'error') return { key: 'unknown' };
  if (next === null) return { key: 'noSchedule' };
  const diff = next * 1000 - nowMs;
  if (diff < 0) return { key: 'failed' };
  const m = Math.floor(diff / 60_000);
  if (m <= 0) return { key: 'next', text: '<1m' };
  if (m < 60) return { key: 'next', text: `${m}m` };
  return { key: 'next', text: `${Math.floor(m / 60)}h ${m % 60}m` };
}

export type MenuKey =
  | 'home'
  | 'select'
  | 'qr'
  | 'editInfo'
  | 'editFile'
  | 'editRules'
  | 'editProxies'
  | 'editGroups'
  | 'extendConfig'
  | 'extendScript'
  | 'openFile'
  | 'update'
  | 'updateViaProxy'
  | 'delete';

export function menuEntries(item: PrfItem): { key: MenuKey; disabled: boolean }[] {
  const o = item.option ?? {};
  const needs: Partial<Record<MenuKey, unknown>> = {
    editRules: o.rules,
    editProxies: o.proxies,
    editGroups: o.groups,
    extendConfig: o.merge,
    extendScript: o.script,
  };
  const keys: MenuKey[] = item.url
    ? [
        ...(item.home ? (['home'] as MenuKey[]) : []),
        'select',
        'qr',
        'editInfo',
        'editFile',
        'editRules',
        'editProxies',
        'editGroups',
        'extendConfig',
        'extendScript',
        'openFile',
        'update',
        'updateViaProxy',
        'delete',
      ]
    : [
        'select',
        'editInfo',
        'editFile',
        'editRules',
        'editProxies',
        'editGroups',
        'extendConfig',
        'extendScript',
        'openFile',
        'delete',
      ];
  return keys.map((key) => ({
    key,
    disabled: key in needs && !needs[key],
  }));
}

export function updateOption(mode: 'menu' | 'button' | 'viaProxy', stored: PrfOption | undefined): PrfOption | null {
  if (mode === 'button') return null;
  if (mode === 'menu') return { with_proxy: false, self_proxy: false };
  return stored?.self_proxy ? { with_proxy: false, self_proxy: true } : { with_proxy: true, self_proxy: false };
}

// Source and target uids of a drag, or null when nothing is to be sent.
export function reorderIds(uids: string[], from: number, to: number): [string, string] | null {
  if (from < 0 || to < 0 || from >= uids.length || to >= uids.length || from === to) return null;
  return [uids[from], uids[to]];
}

export interface ReorderDeps {
  reorder: (activeId: string, overId: string) => Promise<unknown>;
  refetch: () => Promise<unknown>;
  // Rebuilds the drag area in the stored order.
  reset: () => void;
  failure: (e: unknown) => void;
}

// A finished drag: nothing for a cancelled drag, a foreign source or an unchanged place.
export async function finishDrag(uids: string[], activeId: unknown, overId: unknown, d: ReorderDeps): Promise<void> {
  if (activeId === undefined || activeId === null || overId === undefined || overId === null) return;
  const ids = reorderIds(uids, uids.indexOf(String(activeId)), uids.indexOf(String(overId)));
  if (!ids) return;
  try {
    await d.reorder(ids[0], ids[1]);
    await d.refetch();
  } catch (e) {
    d.reset();
    d.failure(e);
  }
}

// Remote profiles not already updating, in shown order.
export function updateAllTargets(items: PrfItem[], loading: ReadonlySet<string>): string[] {
  return items.filter((i) => i.type === 'remote' && i.uid && !loading.has(i.uid)).map((i) => i.uid!);
}

export const fileNameOf = (path: string) => path.split(/[/\\]/).pop() ?? path;

export interface DropDeps {
  readText: (path: string) => Promise<string>;
  create: (item: ProfileCreate, text: string) => Promise<unknown>;
  enhance: () => Promise<unknown>;
  notYaml: () => void;
}

// Creates a local profile per YAML file; the first failure ends the whole drop quietly.
export async function handleDroppedPaths(paths: string[], d: DropDeps): Promise<void> {
  try {
    for (const path of paths) {
      if (!path.endsWith('.yaml') && !path.endsWith('.yml')) {
        d.notYaml();
        continue;
      }
      const item: ProfileCreate = {
        type: 'local',
        name: fileNameOf(path),
        desc: '',
        url: '',
        option: { with_proxy: false, self_proxy: false },
      };
      const text = await d.readText(path);
      await d.create(item, text);
    }
    await d.enhance();
  } catch (e) {
    console.error('[profiles] dropped file not imported:', e);
  }
}

export interface ImportDeps {
  importProfile: (url: string, option?: PrfOption) => Promise<unknown>;
  notice: (type: 'success' | 'info' | 'error', key: string, error?: unknown) => void;
  // Words that introduce the first attempt's cause beside the retry's.
  firstCause?: (cause: string) => string;
}

// The retry's failure alone is often only a time-out of the core's proxy; the first attempt's
// cause is what the user needs, so the notice carries both.
export function bothCauses(first: unknown, second: unknown, firstCause: (cause: string) => string = (c) => c): CommandFailure {
  const s = failureText(second).trim();
  const f = failureText(first).trim();
  const code = isCommandFailure(second) && second.code ? second.code : isCommandFailure(first) ? first.code : undefined;
  const detail = !f || f === s ? s : !s ? firstCause(f) : `${s}; ${firstCause(f)}`;
  return code ? { code, detail } : { detail };
}

// The backend words a download that reached no server (refused, reset, timed out, a proxy
// that would not connect) so; a server's answer (a status, an HTML page, broken YAML) and a
// failed save are worded otherwise, and another route would only fetch the same answer again.
export function isConnectionFailure(e: unknown): boolean {
  return failureText(e).includes('failed to fetch remote profile: ');
}

// One attempt through the system proxy, then, when it reached no server, one through the
// core's own proxy.
export async function importWithRetry(url: string, d: ImportDeps): Promise<boolean> {
  try {
    await d.importProfile(url);
    d.notice('success', 'profiles.page.feedback.notifications.importSuccess');
    return true;
  } catch (first) {
    if (failureText(first).toLowerCase().includes('legacy tls') || !isConnectionFailure(first)) {
      d.notice('error', 'profiles.page.feedback.notifications.importFailedPlain', first);
      return false;
    }
    d.notice('info', 'profiles.page.feedback.notifications.importRetry');
    try {
      await d.importProfile(url, { with_proxy: false, self_proxy: true });
      d.notice('success', 'profiles.page.feedback.notifications.importWithRuruv');
      return true;
    } catch (second) {
      d.notice('error', 'profiles.page.feedback.notifications.importFailedWithRuruv', bothCauses(first, second, d.firstCause));
      return false;
    }
  }
}

export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (typeof e === 'object' && e !== null) {
    const r = e as { detail?: unknown; message?: unknown };
    if (typeof r.detail === 'string') return r.detail;
    if (typeof r.message === 'string') return r.message;
  }
  return String(e);
}

export interface AfterImportDeps {
  fetchList: () => Promise<{ current?: string | null }>;
  wait: (ms: number) => Promise<void>;
  reactivate: () => Promise<unknown>;
  notice: (key: string, duration: number) => void;
}

export async function afterImportRefresh(before: string | null | undefined, d: AfterImportDeps): Promise<void> {
  try {
    const list = await d.fetchList();
    await d.wait(200);
    if ((list.current ?? null) !== (before ?? null)) await d.reactivate();
    return;
  } catch {
    // one more try below
  }
  await d.wait(200);
  try {
    const list = await d.fetchList();
    if ((list.current ?? null) !== (before ?? null)) await d.reactivate();
    d.notice('profiles.page.feedback.notifications.importNeedsRefresh', 3000);
  } catch {
    d.notice('profiles.page.feedback.notifications.importRestart', 5000);
  }
}

export interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
  now: () => number;
}

export const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

// At most one call per period: the first at once, one trailing call for whatever came later.
export function throttle(fn: () => void, period: number, timers: Timers = realTimers) {
  let last = -Infinity;
  let trailing: unknown = null;
  return () => {
    const now = timers.now();
    if (now - last >= period && trailing === null) {
      last = now;
      fn();
      return;
    }
    if (trailing !== null) return;
    trailing = timers.set(
      () => {
        trailing = null;
        last = timers.now();
        fn();
      },
      Math.max(0, period - (now - last)),
    );
  };
}

// Runs `work` over the uids with at most `limit` calls in flight; failures are logged only.
export async function runPool(uids: string[], limit: number, work: (uid: string) => Promise<void>): Promise<void> {
  const queue = [...uids];
  const worker = async () => {
    for (let uid = queue.shift(); uid !== undefined; uid = queue.shift()) {
      try {
        await work(uid);
      } catch (e) {
        console.error(`[profiles] update of ${uid} failed:`, e);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, queue.length) }, worker));
}

export interface SwitchDeps {
  patch: (uid: string) => Promise<ValidationOutcome>;
  // Runtime logs and connections after a switch the backend took.
  afterValid: (uid: string) => Promise<void>;
  busy: () => void;
  success: () => void;
  failure: (e: unknown) => void;
  setSelected: (uid: string | null) => void;
  setOverlay: (uid: string | null) => void;
  timers: Timers;
  debug?: (line: string) => void;
}

const OVERLAY_DELAY = 400;

function clockText(ms: number) {
  const d = new Date(ms);
  const p3 = String(d.getUTCMilliseconds()).padStart(3, '0');
  return `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${p3}`;
}

// One switch at a time; only the newest waiting request survives.
export class SwitchQueue {
  confirmed: string | null = null;
  private target: string | null = null;
  private pending: { uid: string; force: boolean } | null = null;
  private loop: Promise<void> | null = null;
  private overlayTimer: unknown = null;
  private mounted = true;

  constructor(private readonly d: SwitchDeps) {}

  get running() {
    return this.loop !== null;
  }

  private log(tag: string, uid: string, extra?: string) {
    this.d.debug?.(`[Profile-Debug][${clockText(this.d.timers.now())}] ${tag}: ${uid}${extra ? ` ${extra}` : ''}`);
  }

  request(uid: string, force: boolean): Promise<void> | undefined {
    if (!this.mounted) return undefined;
    if (!force && uid === this.confirmed && !this.loop) {
      this.log('ALREADY_CURRENT_IGNORED', uid);
      return undefined;
    }
    if (uid === this.target && this.loop) {
      this.log('DUPLICATE_SWITCH_IGNORED', uid);
      return this.loop;
    }
    this.target = uid;
    this.pending = { uid, force };
    this.d.setSelected(uid);
    this.d.setOverlay(null);
    if (this.overlayTimer !== null) this.d.timers.clear(this.overlayTimer);
    this.overlayTimer = this.d.timers.set(() => {
      this.overlayTimer = null;
      if (this.mounted && this.target === uid) this.d.setOverlay(uid);
    }, OVERLAY_DELAY);
    if (this.loop) {
      this.log('SWITCH_QUEUED', uid);
      return this.loop;
    }
    const loop = this.run();
    this.loop = loop;
    return loop;
  }

  private async run() {
    // Lets request() register the loop before the first await returns.
    await Promise.resolve();
    const me = this.loop;
    while (this.mounted && this.pending) {
      const next = this.pending;
      this.pending = null;
      await this.perform(next.uid, next.force);
    }
    if (this.loop === me) {
      this.loop = null;
      this.target = null;
      if (this.overlayTimer !== null) this.d.timers.clear(this.overlayTimer);
      this.overlayTimer = null;
      if (this.mounted) {
        this.d.setSelected(null);
        this.d.setOverlay(null);
      }
    }
  }

  private async perform(uid: string, force: boolean) {
    if (!force && uid === this.confirmed) {
      this.log('ALREADY_CURRENT_IGNORED', uid);
      return;
    }
    this.log('SWITCH_START', uid);
    try {
      const outcome = await this.d.patch(uid);
      if (outcome?.status === 'busy') {
        this.log('SWITCH_BUSY', uid);
        this.d.busy();
      } else if (outcome?.status === 'valid') {
        this.confirmed = uid;
        await this.d.afterValid(uid);
        if (uid === this.target && !this.pending) {
          this.log('SWITCH_SUCCESS', uid);
          this.d.success();
        }
      } else {
        this.log('SWITCH_REJECTED', uid, JSON.stringify(outcome));
      }
    } catch (e) {
      this.d.failure(e);
    } finally {
      this.log('SWITCH_END', uid);
    }
  }

  unmount() {
    this.mounted = false;
    this.pending = null;
    this.target = null;
    if (this.overlayTimer !== null) this.d.timers.clear(this.overlayTimer);
    this.overlayTimer = null;
  }
}
