import { describe, expect, it } from 'vitest';

import { buildTextMatcher } from './text-matcher';

describe('buildTextMatcher', () => {
  it.each([
    ['foo', {}, ['a foo b', 'FOO', 'food'], [true, true, true]],
    ['foo', { matchWholeWord: true }, ['a foo b', 'food', 'FOO'], [true, false, true]],
    ['foo', { matchCase: true }, ['Foo', 'xfoo'], [false, true]],
    ['a.c', { matchWholeWord: true }, ['a.c', 'abc'], [true, false]],
    ['^h.*k$', { useRegularExpression: true, matchWholeWord: true }, ['HongKong', 'x'], [false, false]],
    ['^h.*g$', { useRegularExpression: true, matchWholeWord: true }, ['HongKong', 'Hong Kong'], [true, true]],
    ['', { useRegularExpression: true }, ['anything'], [true]],
  ] as const)('%s %o', (text, options, inputs, expected) => {
    const { matcher, isValid } = buildTextMatcher(text, options);
    expect(isValid).toBe(true);
    expect(inputs.map(matcher)).toEqual(expected);
  });

  it('an invalid pattern matches nothing and says so', () => {
    const { matcher, isValid } = buildTextMatcher('(', { useRegularExpression: true });
    expect(isValid).toBe(false);
    expect(matcher('(')).toBe(false);
  });
});
