// One core stream per key, shared by every component that uses the key; values are throttled
// per component, and the last value outlives the stream so a re-mounted view shows it at once.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';

import type { CoreStream } from '../services/cmds';

export const RECONNECT_DELAY_MS = 1000;

type Next<T> = (value: T | ((previous: T) => T)) => void;

export interface StreamHandlers {
  handleMessage: (text: string) => void;
  onConnected?: (stream: CoreStream) => void | Promise<void>;
  cleanup?: () => void;
}

interface Owner extends StreamHandlers {
  isMounted: () => boolean;
}

interface StreamRecord {
  refs: number;
  stream?: CoreStream;
  timer?: ReturnType<typeof setTimeout>;
  connecting: boolean;
  owners: Owner[];
  activeOwner?: Owner;
  closed: boolean;
  connect: () => Promise<CoreStream>;
}

const registry = new Map<string, StreamRecord>();
const lastValues = new Map<string, unknown>();

export const cacheKeyOf = (key: string) => [`$sub$${key}`];

function receiver(rec: StreamRecord): Owner | undefined {
  if (rec.activeOwner?.isMounted()) return rec.activeOwner;
  return rec.owners.find((o) => o.isMounted());
}

async function connectRecord(rec: StreamRecord) {
  rec.connecting = true;
  try {
    const stream = await rec.connect();
    if (rec.closed) {
      void stream.close();
      return;
    }
    await receiver(rec)?.onConnected?.(stream);
    if (rec.closed) {
      void stream.close();
      return;
    }
    stream.addListener((m) => receiver(rec)?.handleMessage(m.data));
    rec.stream = stream;
    clearTimeout(rec.timer);
    rec.timer = undefined;
  } catch {
    if (!rec.closed && !rec.stream) {
      rec.timer = setTimeout(() => void connectRecord(rec), RECONNECT_DELAY_MS);
    }
  } finally {
    rec.connecting = false;
  }
}

function scheduleReconnect(rec: StreamRecord) {
  if (rec.closed) return;
  clearTimeout(rec.timer);
  const old = rec.stream;
  rec.stream = undefined;
  void old?.close();
  rec.timer = setTimeout(() => {
    if (!rec.closed) void connectRecord(rec);
  }, RECONNECT_DELAY_MS);
}

export function openStreamCount(): number {
  return [...registry.values()].filter((r) => r.stream).length;
}

export interface SubscriptionOptions<T> {
  subscriptionKey?: string;
  fallbackData: T;
  connect: () => Promise<CoreStream>;
  throttleMs?: number;
  setupHandlers: (api: { next: Next<T>; scheduleReconnect: () => void; isMounted: () => boolean }) => StreamHandlers;
}

export function useStreamSubscription<T>(options: SubscriptionOptions<T>) {
  const { subscriptionKey, fallbackData, throttleMs } = options;
  const client = useQueryClient();
  const [generation, setGeneration] = useState(0);
  const shownKey = useRef<string | undefined>(subscriptionKey);
  if (subscriptionKey) shownKey.current = subscriptionKey;
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const displayKey = shownKey.current ?? '';
  const query = useQuery<T>({
    queryKey: cacheKeyOf(displayKey),
    queryFn: () => (lastValues.get(displayKey) as T | undefined) ?? fallbackData,
    initialData: () => (lastValues.get(displayKey) as T | undefined) ?? fallbackData,
    staleTime: Infinity,
    enabled: false,
  });
  // Seeded from the last value or the fallback, so there is always data to show.
  const response = query as typeof query & { data: T };

  useEffect(() => {
    if (!subscriptionKey) return;
    const key = subscriptionKey;
    let rec = registry.get(key);
    if (!rec || rec.closed) {
      rec = { refs: 0, connecting: false, owners: [], closed: false, connect: optionsRef.current.connect };
      registry.set(key, rec);
    }
    const record = rec;
    record.refs += 1;
    let mounted = true;

    const apply = (v: T | ((p: T) => T)) => {
      const prev = (lastValues.get(key) as T | undefined) ?? optionsRef.current.fallbackData;
      const value = typeof v === 'function' ? (v as (p: T) => T)(prev) : v;
      lastValues.set(key, value);
      client.setQueryData(cacheKeyOf(key), value);
    };
    let windowTimer: ReturnType<typeof setTimeout> | undefined;
    let pending: { v: T | ((p: T) => T) } | undefined;
    const next: Next<T> = (v) => {
      if (!mounted) return;
      if (!throttleMs) return apply(v);
      if (windowTimer) {
        pending = { v };
        return;
      }
      apply(v);
      windowTimer = setTimeout(() => {
        windowTimer = undefined;
        if (pending && mounted) apply(pending.v);
        pending = undefined;
      }, throttleMs);
    };

    const handlers = optionsRef.current.setupHandlers({
      next,
      scheduleReconnect: () => scheduleReconnect(record),
      isMounted: () => mounted,
    });
    const owner: Owner = { ...handlers, isMounted: () => mounted };
    record.owners.push(owner);
    record.activeOwner ??= owner;
    if (!record.stream && !record.connecting) void connectRecord(record);

    return () => {
      mounted = false;
      record.owners = record.owners.filter((o) => o !== owner);
      clearTimeout(windowTimer);
      owner.cleanup?.();
      if (record.activeOwner === owner) {
        record.activeOwner = record.owners.find((o) => o.isMounted());
        if (record.stream && record.activeOwner?.onConnected) void record.activeOwner.onConnected(record.stream);
      }
      record.refs -= 1;
      if (record.refs === 0) {
        record.closed = true;
        clearTimeout(record.timer);
        if (registry.get(key) === record) registry.delete(key);
        const s = record.stream;
        record.stream = undefined;
        void s?.close();
      }
    };
  }, [subscriptionKey, generation, throttleMs, client]);

  const refresh = useCallback(() => {
    const key = shownKey.current;
    if (key) {
      lastValues.set(key, optionsRef.current.fallbackData);
      client.setQueryData(cacheKeyOf(key), optionsRef.current.fallbackData);
    }
    setGeneration((g) => g + 1);
  }, [client]);

  const setData = useCallback(
    (value: T) => {
      const key = shownKey.current;
      if (!key) return;
      lastValues.set(key, value);
      client.setQueryData(cacheKeyOf(key), value);
    },
    [client],
  );

  return { response, refresh, setData };
}

export function resetStreamCacheForTest() {
  for (const r of registry.values()) clearTimeout(r.timer);
  registry.clear();
  lastValues.clear();
}
