// The application's update check, shared by the settings, the navigation badge and the
// home page: whether an offer is newer, when the last check ran, and the cached query.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { usePelmar } from '../providers/settings';
import { invoke } from '../shell';
import type { DownloadEvent } from './ipc-bindings.generated';
import { useVisibility } from '../streams/visibility';

export const APP_VERSION = '2.6.0';
export const RELEASE_PAGE = 'https://github.com/tarnwick/tarnwick/releases/tag/';

export const LAST_CHECK_KEY = 'last_check_update';
export const UPDATE_QUERY_KEY = ['checkUpdate'];
export const LAST_CHECK_QUERY_KEY = [LAST_CHECK_KEY];

interface SemVer {
  core: [number, number, number];
  pre: string[];
}

const SEMVER =
  /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$/;

const stripV = (v: string) => v.trim().replace(/^[vV]/, '');

function parse(v: string): SemVer | null {
  const m = SEMVER.exec(stripV(v));
  if (!m) return null;
  return { core: [Number(m[1]), Number(m[2]), Number(m[3])], pre: m[4] ? m[4].split('.') : [] };
}

function comparePre(a: string[], b: string[]): number {
  if (a.length === 0 || b.length === 0) return a.length === b.length ? 0 : a.length === 0 ? 1 : -1;
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (i >= a.length) return -1;
    if (i >= b.length) return 1;
    const [x, y] = [a[i], b[i]];
    const [xn, yn] = [/^\d+$/.test(x), /^\d+$/.test(y)];
    if (xn && yn) {
      if (Number(x) !== Number(y)) return Number(x) < Number(y) ? -1 : 1;
    } else if (xn !== yn) {
      return xn ? -1 : 1;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

// Whether an offered version counts as an update over the running one.
export function isNewerVersion(running: string, offered: string): boolean {
  const cur = parse(running);
  const next = parse(offered);
  if (!cur || !next) return true;
  const runningText = stripV(running);
  const plus = runningText.indexOf('+');
  if (plus >= 0 && stripV(offered) === runningText.slice(0, plus)) return true;
  for (let i = 0; i < 3; i++) if (next.core[i] !== cur.core[i]) return next.core[i] > cur.core[i];
  return comparePre(next.pre, cur.pre) > 0;
}

// What the shell's updater offers.
export interface OfferedUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
  available: true;
}

export async function closeUpdate(u: { rid: number }) {
  try {
    await invoke<void>('plugin:resources|close', { rid: u.rid });
  } catch (e) {
    console.warn('[updater] failed to close stale update resource', e);
  }
}

export async function checkForUpdate(running = APP_VERSION): Promise<OfferedUpdate | null> {
  const offer = await invoke<Omit<OfferedUpdate, 'available'> | null>('plugin:updater|check', {});
  if (!offer) return null;
  if (!isNewerVersion(running, offer.version)) {
    await closeUpdate(offer);
    return null;
  }
  return { ...offer, available: true };
}

export function readLastCheck(store: Storage | undefined = globalThis.localStorage): number | null {
  try {
    const raw = store?.getItem(LAST_CHECK_KEY);
    if (raw === null || raw === undefined || raw.trim() === '') return null;
    const n = Number(raw);
    return Number.isFinite(n) ? n : null;
  } catch {
    return null;
  }
}

export function useRecordLastCheck() {
  const client = useQueryClient();
  return useCallback(
    (time = Date.now()) => {
      try {
        globalThis.localStorage?.setItem(LAST_CHECK_KEY, String(time));
      } catch {
        // The time is a hint only.
      }
      client.setQueryData(LAST_CHECK_QUERY_KEY, time);
    },
    [client],
  );
}

export const HOUR = 3_600_000;
export const DAY = 86_400_000;

export function useUpdate(enabled = true) {
  const { settings } = usePelmar();
  const visible = useVisibility();
  const record = useRecordLastCheck();
  const client = useQueryClient();
  const query = useQuery({
    queryKey: UPDATE_QUERY_KEY,
    queryFn: async () => {
      const offer = await checkForUpdate();
      record();
      return offer;
    },
    enabled: enabled && settings?.auto_check_update !== false,
    retry: 2,
    staleTime: HOUR,
    refetchInterval: visible ? DAY : false,
    refetchIntervalInBackground: false,
    refetchOnWindowFocus: false,
  });
  const last = useQuery({
    queryKey: LAST_CHECK_QUERY_KEY,
    queryFn: () => readLastCheck(),
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  const checkNow = useCallback(async () => {
    await client.fetchQuery({
      queryKey: UPDATE_QUERY_KEY,
      queryFn: async () => {
        const offer = await checkForUpdate();
        record();
        return offer;
      },
      staleTime: 0,
      retry: false,
    });
    return client.getQueryData<OfferedUpdate | null>(UPDATE_QUERY_KEY) ?? null;
  }, [client, record]);
  return {
    update: query.data ?? null,
    checkNow,
    loading: query.isFetching,
    lastCheck: last.data ?? null,
  };
}

// The download's progress as the install command reports it.
export interface Progress {
  downloaded: number;
  total: number;
}

export const IDLE: Progress = { downloaded: 0, total: 0 };

export function nextProgress(p: Progress, ev: DownloadEvent): Progress {
  switch (ev.event) {
    case 'Started':
      return { downloaded: 0, total: ev.data.contentLength ?? 0 };
    case 'Progress':
      return { ...p, downloaded: p.downloaded + ev.data.chunkLength };
    case 'Finished':
      return p.total === 0 ? { ...p, total: p.downloaded } : p;
    default:
      return p;
  }
}

// The bar's value, or null for an indeterminate bar.
export const progressPercent = (p: Progress): number | null =>
  p.total > 0 ? Math.min(100, (p.downloaded / p.total) * 100) : null;

export const isBreakingRelease = (body: string | null | undefined) => (body ?? '').toLowerCase().includes('break change');
