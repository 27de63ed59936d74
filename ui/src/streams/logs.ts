// The core's log entries: the recent history once per level, then live entries in 50 ms
// batches, at most the last 1000 kept.
import { useCallback, useEffect, useRef, useSyncExternalStore } from 'react';

import { type CoreLogStreamLevel, CoreStream, formatLogTime, getRuruvLogs, type LogEntry } from '../services/cmds';
import { useStreamSubscription } from './subscription';

export const MAX_LOG_ENTRIES = 1000;
const BATCH_MS = 50;
export const LOG_KEY = 'getRuruvLog';

export interface RuruvLogSettings {
  enable: boolean;
  logLevel: string;
  logFilter: string;
  logOrder: string;
}

export const defaultLogSettings: RuruvLogSettings = { enable: true, logLevel: 'INFO', logFilter: 'all', logOrder: 'asc' };
const STORAGE_KEY = 'ruruv-log';

function readSettings(): RuruvLogSettings {
  try {
    const raw = globalThis.localStorage?.getItem(STORAGE_KEY);
    const parsed = raw ? (JSON.parse(raw) as Partial<RuruvLogSettings>) : {};
    return { ...defaultLogSettings, ...(typeof parsed === 'object' && parsed ? parsed : {}) };
  } catch {
    return defaultLogSettings;
  }
}

let settings: RuruvLogSettings | null = null;
const settingListeners = new Set<() => void>();

export function getLogSettings(): RuruvLogSettings {
  settings ??= readSettings();
  return settings;
}

export function setLogSettings(patch: Partial<RuruvLogSettings>) {
  settings = { ...getLogSettings(), ...patch };
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // A view setting that cannot be stored still applies until the page reloads.
  }
  for (const l of settingListeners) l();
}

function subscribeSettings(listener: () => void) {
  settingListeners.add(listener);
  return () => settingListeners.delete(listener);
}

export function useRuruvLogSettings(): [RuruvLogSettings, (patch: Partial<RuruvLogSettings>) => void] {
  return [useSyncExternalStore(subscribeSettings, getLogSettings), setLogSettings];
}

const ALL = ['debug', 'info', 'warning', 'error'];
const levelTypes: Record<string, string[]> = {
  DEBUG: ALL,
  INFO: ['info', 'warning', 'error'],
  WARNING: ['warning', 'error'],
  ERROR: ['error'],
  SILENT: [],
};

export function keptTypes(level: string): string[] {
  return levelTypes[level.toUpperCase()] ?? ALL;
}

// The history follows the level strictly: SILENT shows none of it.
export function filterHistory(entries: LogEntry[], level: string): LogEntry[] {
  const kept = keptTypes(level);
  if (kept.length === ALL.length) return entries.slice(-MAX_LOG_ENTRIES);
  return entries.filter((e) => kept.includes(String(e.type).toLowerCase())).slice(-MAX_LOG_ENTRIES);
}

// Live entries pass an empty filter: the core itself sends nothing at SILENT.
function keepsLive(type: unknown, level: string): boolean {
  const kept = keptTypes(level);
  return kept.length === 0 || kept.includes(String(type).toLowerCase());
}

let historyLoadedFor: string | null = null;

export function resetLogStoreForTest() {
  historyLoadedFor = null;
  settings = null;
  settingListeners.clear();
}

export function useRuruvLogData({ enabled = true }: { enabled?: boolean } = {}) {
  const [logSettings] = useRuruvLogSettings();
  const level = logSettings.logLevel.toUpperCase();
  const levelRef = useRef(level);
  levelRef.current = level;

  const { response, refresh, setData } = useStreamSubscription<LogEntry[]>({
    subscriptionKey: enabled && logSettings.enable ? LOG_KEY : undefined,
    fallbackData: [],
    // The stored level is a text of the page's own choices; the plugin refuses any other.
    connect: () => CoreStream.connect_logs(levelRef.current as CoreLogStreamLevel),
    setupHandlers: ({ next, scheduleReconnect, isMounted }) => {
      let batch: LogEntry[] = [];
      let batchTime: string | null = null;
      let timer: ReturnType<typeof setTimeout> | undefined;
      return {
        handleMessage(text) {
          if (text.startsWith('Websocket error')) return scheduleReconnect();
          let entry: { type?: string; payload?: string };
          try {
            entry = JSON.parse(text);
          } catch {
            return;
          }
          if (!entry || typeof entry !== 'object' || !keepsLive(entry.type, levelRef.current)) return;
          batchTime ??= formatLogTime(new Date());
          batch.push({ type: String(entry.type ?? ''), payload: String(entry.payload ?? ''), time: batchTime });
          if (batch.length > MAX_LOG_ENTRIES) batch = batch.slice(-MAX_LOG_ENTRIES);
          timer ??= setTimeout(() => {
            timer = undefined;
            const taken = batch;
            batch = [];
            batchTime = null;
            if (isMounted()) next((prev) => [...prev, ...taken].slice(-MAX_LOG_ENTRIES));
          }, BATCH_MS);
        },
        async onConnected() {
          const lvl = levelRef.current;
          if (historyLoadedFor === lvl) return;
          historyLoadedFor = lvl;
          try {
            const history = filterHistory(await getRuruvLogs(), lvl);
            next((prev) => (prev.length === 0 ? history : prev));
          } catch {
            // Live entries still arrive.
          }
        },
        cleanup() {
          clearTimeout(timer);
          timer = undefined;
          batch = [];
        },
      };
    },
  });

  // A new level starts over: empty list, history at that level, stream reopened.
  const shownLevel = useRef(level);
  useEffect(() => {
    if (shownLevel.current === level) return;
    shownLevel.current = level;
    historyLoadedFor = null;
    refresh();
  }, [level, refresh]);

  const refreshGetRuruvLog = useCallback(
    (clearOnly?: boolean) => {
      if (clearOnly === true) {
        setData([]);
        return;
      }
      historyLoadedFor = null;
      refresh();
    },
    [refresh, setData],
  );

  return { response, refreshGetRuruvLog };
}
