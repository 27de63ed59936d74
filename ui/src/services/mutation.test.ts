import { QueryClient } from '@tanstack/react-query';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { lockFn, runMutation } from './mutation';
import { getNotices, resetNoticesForTest } from './notice';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ([resolve, reject] = [a, b]));
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('runMutation', () => {
  beforeEach(() => resetNoticesForTest());

  it('runs calls of one id one after the other, even after a failure; other ids overlap', async () => {
    const order: string[] = [];
    const first = deferred<string>();
    const second = deferred<string>();
    const a = runMutation(() => (order.push('a'), first.promise), { id: 'patch-profile', errorNotice: false });
    const b = runMutation(() => (order.push('b'), second.promise), { id: 'patch-profile' });
    const other = runMutation(async () => (order.push('other'), 1), { id: 'restart-core' });
    await tick();
    expect(order).toEqual(['a', 'other']);
    first.reject(new Error('nope'));
    await expect(a).rejects.toThrow('nope');
    await tick();
    expect(order).toEqual(['a', 'other', 'b']);
    second.resolve('ok');
    await expect(b).resolves.toEqual({ ok: true, value: 'ok' });
    await expect(other).resolves.toEqual({ ok: true, value: 1 });
    expect(getNotices()).toHaveLength(0);
  });

  it('a busy result is neither fulfilled nor revalidated nor announced', async () => {
    const client = new QueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries');
    const onFulfilled = vi.fn();
    const outcome = await runMutation(
      async () => ({ status: 'busy' }),
      {
        id: 'update-profile:u1',
        revalidate: [['getProfiles']],
        successNotice: 'done',
        onFulfilled,
      },
      client,
    );
    expect(outcome).toEqual({ ok: false, value: { status: 'busy' } });
    expect(onFulfilled).not.toHaveBeenCalled();
    expect(invalidate).not.toHaveBeenCalled();
    expect(getNotices()).toHaveLength(0);
  });

  it('on success calls back, revalidates the keys and shows the success notice', async () => {
    const client = new QueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries');
    const onFulfilled = vi.fn();
    const outcome = await runMutation(
      async () => 7,
      {
        id: 'patch-pelmar-config',
        revalidate: [['getPelmarConfig'], ['getProfiles']],
        successNotice: 'saved',
        onFulfilled,
      },
      client,
    );
    expect(outcome).toEqual({ ok: true, value: 7 });
    expect(onFulfilled).toHaveBeenCalledWith(7);
    expect(invalidate.mock.calls.map((c) => c[0]?.queryKey)).toEqual([['getPelmarConfig'], ['getProfiles']]);
    expect(getNotices().map((n) => [n.type, n.content])).toEqual([
      ['success', { kind: 'key', key: 'shared.feedback.notices.raw', params: { message: 'saved' } }],
    ]);
  });

  it('a failure becomes an error notice with its code and is rethrown', async () => {
    const failure = { code: 'PROFILE_DELETE_FAILED', detail: 'locked', operation: 'deleteProfile' };
    await expect(runMutation(() => Promise.reject(failure), { id: 'delete-profile' })).rejects.toBe(failure);
    const [n] = getNotices();
    expect([n.type, n.code, n.operation]).toEqual(['error', 'PROFILE_DELETE_FAILED', 'deleteProfile']);
  });
});

describe('locking', () => {
  it('two quick calls through the lock run once; without it they run twice, in turn', async () => {
    const gate = deferred<void>();
    const action = vi.fn(() => gate.promise);
    const locked = lockFn(action);
    const p1 = locked();
    const p2 = locked();
    await expect(p2).resolves.toBeUndefined();
    gate.resolve();
    await p1;
    expect(action).toHaveBeenCalledTimes(1);
    // Released after the first settles.
    await locked();
    expect(action).toHaveBeenCalledTimes(2);

    const seen: number[] = [];
    const g2 = deferred<void>();
    const m1 = runMutation(
      async () => {
        seen.push(1);
        await g2.promise;
      },
      { id: 'toggle-system-proxy' },
    );
    const m2 = runMutation(async () => void seen.push(2), { id: 'toggle-system-proxy' });
    await tick();
    expect(seen).toEqual([1]);
    g2.resolve();
    await Promise.all([m1, m2]);
    expect(seen).toEqual([1, 2]);
  });

  it('releases the lock when the function throws', async () => {
    const locked = lockFn(async (x: number) => {
      if (x === 1) throw new Error('bad');
      return x;
    });
    await expect(locked(1)).rejects.toThrow('bad');
    await expect(locked(2)).resolves.toBe(2);
  });
});
