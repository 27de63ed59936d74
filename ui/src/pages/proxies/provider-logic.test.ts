import { describe, expect, it } from 'vitest';

import { providerUsage, updateEach } from './provider-logic';

const GiB = 1024 ** 3;

describe('provider usage', () => {
  it('fills the bar to used/total plus one, capped at 100, and drops it without a total', () => {
    expect(providerUsage({ upload: 1 * GiB, download: 2 * GiB, total: 10 * GiB, expire: 0 })).toEqual({
      text: '3.00GB / 10.0GB',
      expire: '-',
      percent: 31,
    });
    expect(providerUsage({ upload: 4 * GiB, download: 6 * GiB, total: 10 * GiB, expire: 0 })?.percent).toBe(100);
    expect(providerUsage({ upload: 5, download: 0, total: 0, expire: 0 })).toMatchObject({
      text: '5.00B / 0.00B',
      percent: null,
    });
    expect(providerUsage(null)).toBeNull();
  });

  it('writes the expiry date from seconds', () => {
    expect(providerUsage({ upload: 0, download: 0, total: 1, expire: 1893499200 })?.expire).toMatch(/^2030-01-0[12]$/);
  });
});

describe('updating every provider', () => {
  it('runs one at a time and goes on past a failure, leaving it marked', async () => {
    const log: string[] = [];
    let running = 0;
    await updateEach(['a', 'b', 'c'], {
      update: async (n) => {
        running++;
        expect(running).toBe(1);
        await Promise.resolve();
        running--;
        if (n === 'b') throw new Error('b down');
        log.push(`updated ${n}`);
      },
      unmark: (n) => log.push(`unmark ${n}`),
      onFailure: (n, e) => log.push(`failed ${n}: ${(e as Error).message}`),
    });
    expect(log).toEqual(['updated a', 'unmark a', 'failed b: b down', 'updated c', 'unmark c']);
  });
});
