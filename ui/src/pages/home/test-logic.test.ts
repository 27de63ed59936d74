import { describe, expect, it } from 'vitest';

import { defaultTestList, moveItem, newTestUid, testItemError } from './test-logic';

describe('website test list', () => {
  it('makes 21-character URL-safe identifiers from the random source', () => {
    const id = newTestUid((n) => Uint8Array.from({ length: n }, (_, i) => i * 13));
    expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(new Set(Array.from({ length: 50 }, () => newTestUid())).size).toBe(50);
  });

  it('starts with four sites, each with its own identifier, address and SVG mark', () => {
    const list = defaultTestList();
    expect(list).toHaveLength(4);
    expect(new Set(list.map((i) => i.uid)).size).toBe(4);
    for (const i of list) {
      expect(i.url).toMatch(/^https:\/\//);
      expect(i.icon.startsWith('<svg')).toBe(true);
    }
  });

  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, null],
    [-1, 1, null],
    [0, 3, null],
  ])('moves %d to %d', (from, to, expected) => expect(moveItem(['a', 'b', 'c'], from, to)).toEqual(expected));

  it.each([
    [{ name: '', url: 'x' }, false, undefined, 'tests.feedback.errors.nameRequired'],
    [{ name: 'n', url: '' }, false, undefined, 'tests.feedback.errors.urlRequired'],
    [{ name: 'n', url: 'x' }, true, '', 'tests.feedback.errors.uidMissing'],
    [{ name: '  ', url: 'not a url' }, false, undefined, null],
    [{ name: 'n', url: 'x' }, true, 'u1', null],
  ])('checks %o', (draft, editing, uid, expected) => expect(testItemError(draft, editing, uid)).toBe(expected));
});
