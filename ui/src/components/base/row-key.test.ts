// @vitest-environment jsdom
import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { useRowKey } from './row-key';

describe('virtual list row keys', () => {
  it('keep one function while the rows stay, whatever key function each render passes', () => {
    const rows = [{ id: 'a' }, { id: 'b' }];
    const { result, rerender } = renderHook(({ list }) => useRowKey(list, (r) => r.id), { initialProps: { list: rows } });
    const first = result.current;
    rerender({ list: rows });
    rerender({ list: rows });
    expect(result.current).toBe(first);
    expect([0, 1].map(first)).toEqual(['a', 'b']);
  });

  it('change with the rows and give the new rows keys', () => {
    const { result, rerender } = renderHook(({ list }) => useRowKey(list, (r) => r.id), {
      initialProps: { list: [{ id: 'a' }] },
    });
    const first = result.current;
    rerender({ list: [{ id: 'x' }, { id: 'y' }] });
    expect(result.current).not.toBe(first);
    expect([0, 1].map(result.current)).toEqual(['x', 'y']);
  });

  it.each([
    ['an index past the end', [{ id: 'a' }], 3, 3],
    ['an empty list', [], 0, 0],
    ['a key built from the index', [{ id: 'a' }, { id: 'a' }], 1, 'a:1'],
  ])('fall back to the index for %s', (_, list, index, expected) => {
    const { result } = renderHook(() =>
      useRowKey(list as { id: string }[], (r, i) => (expected === 'a:1' ? `${r.id}:${i}` : r.id)),
    );
    expect(result.current(index)).toBe(expected);
  });
});
