// State-changing calls: serialised per operation id, notices and cache refresh in one place.
import type { QueryKey } from '@tanstack/react-query';
import { useCallback, useRef } from 'react';

import { pushNotice } from './notice';
import { queryClient, revalidateAll } from './query';

export interface MutationOptions<T> {
  id: string;
  revalidate?: QueryKey[];
  successNotice?: string;
  errorNotice?: boolean;
  onFulfilled?: (value: T) => void;
}

export interface MutationOutcome<T> {
  ok: boolean;
  value: T;
}

const pending = new Map<string, Promise<void>>();

function isBusy(v: unknown): boolean {
  return typeof v === 'object' && v !== null && (v as { status?: unknown }).status === 'busy';
}

export async function runMutation<T>(
  action: () => Promise<T>,
  options: MutationOptions<T>,
  client = queryClient,
): Promise<MutationOutcome<T>> {
  let settle!: () => void;
  const mine = new Promise<void>((r) => (settle = r));
  const before = pending.get(options.id);
  pending.set(options.id, mine);
  try {
    if (before) await before;
    const value = await action();
    if (isBusy(value)) return { ok: false, value };
    options.onFulfilled?.(value);
    if (options.revalidate?.length) await revalidateAll(options.revalidate, client);
    if (options.successNotice) pushNotice.success(options.successNotice);
    return { ok: true, value };
  } catch (e) {
    if (options.errorNotice !== false) pushNotice.error(e);
    throw e;
  } finally {
    settle();
    if (pending.get(options.id) === mine) pending.delete(options.id);
  }
}

export function pendingMutationIds(): string[] {
  return [...pending.keys()];
}

// Drops a call while the previous one of the same function still runs.
export function lockFn<A extends unknown[], R>(fn: (...args: A) => Promise<R> | R) {
  let running = false;
  return async (...args: A): Promise<R | undefined> => {
    if (running) return undefined;
    running = true;
    try {
      return await fn(...args);
    } finally {
      running = false;
    }
  };
}

export function useLockFn<A extends unknown[], R>(fn: (...args: A) => Promise<R> | R) {
  const fnRef = useRef(fn);
  fnRef.current = fn;
  const running = useRef(false);
  return useCallback(async (...args: A): Promise<R | undefined> => {
    if (running.current) return undefined;
    running.current = true;
    try {
      return await fnRef.current(...args);
    } finally {
      running.current = false;
    }
  }, []);
}
