import { describe, expect, it } from 'vitest';

import { effectiveOrder, moveItem } from './menu-order';
import { routeEntries } from './routes';
import { sparkY, tickBuffer, SLOTS } from './TrafficSparkline';
import { iconStyleFor } from './NavItem';
import type { TrafficValue } from '../../streams/traffic';

const label = (order: string[]) => order.map((p) => routeEntries.find((r) => r.path === p)!.label);

describe('menu order', () => {
  it('keeps known stored paths once, in stored order, then the rest in default order', () => {
    expect(label(effectiveOrder(['/logs', '/nowhere', '/logs', '/']))).toEqual([
      'logs',
      'home',
      'proxies',
      'profiles',
      'connections',
      'rules',
      'unlock',
      'settings',
      'account',
    ]);
    expect(effectiveOrder(undefined)).toEqual(routeEntries.map((r) => r.path));
    expect(effectiveOrder('garbage')).toEqual(routeEntries.map((r) => r.path));
  });

  it('moves an item and ignores drops that change nothing', () => {
    const order = ['/', '/proxies', '/profile'];
    expect(moveItem(order, { sourcePath: '/', from: 0, to: 2 })).toEqual(['/proxies', '/profile', '/']);
    expect(moveItem(order, { sourcePath: '/', from: 0, to: 0 })).toBeNull();
    expect(moveItem(order, { sourcePath: '/', from: 0, to: 3 })).toBeNull();
    expect(moveItem(order, { sourcePath: '/', from: 0, to: 1, cancelled: true })).toBeNull();
    expect(moveItem(order, { from: 0, to: 1 })).toBeNull();
  });

  it('a collapsed column never goes without icons', () => {
    expect(iconStyleFor('disable', true)).toBe('monochrome');
    expect(iconStyleFor('disable', false)).toBe('disable');
    expect(iconStyleFor('colorful', true)).toBe('colorful');
    expect(iconStyleFor('bogus', false)).toBe('monochrome');
  });
});

describe('traffic sparkline', () => {
  it('draws zero one unit above the bottom and 5 MB/s above the upper reference line', () => {
    const H = 70;
    const band = H / 7;
    expect(sparkY(0, H)).toBe(H - 1);
    const y = sparkY(5_000_000, H);
    expect((H - y) / band).toBeCloseTo(6.477, 2);
    expect(y).toBeLessThan(band);
    expect(sparkY(20_000_000, H)).toBe(1);
  });

  it('drains to a flat line after traffic stops, then stands still', () => {
    const zero: TrafficValue = { up: 0, down: 0 };
    let buffer = Array.from({ length: SLOTS }, () => zero);
    expect(tickBuffer(buffer, undefined)).toBeNull();
    buffer = tickBuffer(buffer, { ...zero, down: 10 })!;
    expect(buffer).toHaveLength(SLOTS + 1);
    for (let i = 0; i <= SLOTS; i++) {
      const next = tickBuffer(buffer, undefined);
      expect(next).not.toBeNull();
      buffer = next!;
      expect(buffer.length).toBeLessThanOrEqual(SLOTS + 1);
    }
    expect(buffer.every((b) => b.down === 0)).toBe(true);
    expect(tickBuffer(buffer, undefined)).toBeNull();
  });
});
