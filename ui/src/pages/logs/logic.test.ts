import { describe, expect, it } from 'vitest';

import { buildTextMatcher, type SearchState } from '../../components/base/text-matcher';
import type { LogEntry } from '../../services/cmds';
import { atBottom, highlightPattern, highlightPieces, shownEntries, typeColour } from './logic';

const entry = (type: string, payload: string, time = '12-17 10:00:00'): LogEntry => ({ type, payload, time });
const entries = [
  entry('debug', 'dial tcp'),
  entry('info', 'Start initial configuration'),
  entry('warning', 'slow Error here'),
  entry('error', 'connection error'),
];
const search = (text: string, over: Partial<SearchState> = {}): SearchState => ({
  text,
  matchCase: false,
  matchWholeWord: false,
  useRegularExpression: false,
  ...over,
});
const show = (filter: string, s: SearchState = search(''), order = 'asc') =>
  shownEntries(entries, {
    filter,
    order,
    searching: s.text !== '',
    matcher: buildTextMatcher(s.text, s).matcher,
  }).map((e) => e.type);

describe('log entries shown', () => {
  it.each([
    ['all', ['debug', 'info', 'warning', 'error']],
    ['debug', ['debug']],
    ['info', ['info']],
    ['warn', ['warning']],
    ['err', ['error']],
  ])('with the level filter %s: %j', (filter, types) => expect(show(filter)).toEqual(types));

  it('search the time, the type and the payload together, with match case when asked', () => {
    expect(show('all', search('Error', { matchCase: true }))).toEqual(['warning']);
    expect(show('all', search('Error'))).toEqual(['warning', 'error']);
    expect(show('all', search('warning slow'))).toEqual(['warning']);
    expect(show('all', search('12-17 10:00:00 info'))).toEqual(['info']);
    // A regular expression that does not compile shows nothing.
    expect(show('all', search('(', { useRegularExpression: true }))).toEqual([]);
  });

  it('come newest first in the order "desc" without reordering the store', () => {
    expect(show('all', search(''), 'desc')).toEqual(['error', 'warning', 'info', 'debug']);
    expect(entries[0].type).toBe('debug');
  });
});

describe('highlighting', () => {
  const marks = (text: string, s: SearchState) =>
    highlightPieces(text, highlightPattern(s))
      .filter((p) => p.mark)
      .map((p) => p.text);

  it('marks every match, ignoring case unless asked', () => {
    expect(marks('Error and error', search('error'))).toEqual(['Error', 'error']);
    expect(marks('Error and error', search('error', { matchCase: true }))).toEqual(['error']);
    expect(highlightPieces('a.b', highlightPattern(search('.')))).toEqual([
      { text: 'a', mark: false },
      { text: '.', mark: true },
      { text: 'b', mark: false },
    ]);
  });

  it('honours whole words and regular expressions, and marks an invalid one as plain text', () => {
    expect(marks('port import report', search('port', { matchWholeWord: true }))).toEqual(['port']);
    expect(marks('a1 b22 c', search('\\d+', { useRegularExpression: true }))).toEqual(['1', '22']);
    expect(marks('f(x) = (', search('(', { useRegularExpression: true }))).toEqual(['(', '(']);
  });

  it('skips empty matches and marks nothing for a blank search', () => {
    expect(marks('abc', search('x*', { useRegularExpression: true }))).toEqual([]);
    expect(highlightPattern(search('   '))).toBeNull();
    expect(highlightPieces('abc', null)).toEqual([{ text: 'abc', mark: false }]);
  });
});

it('colours the level words the core and the history use', () => {
  expect(['error', 'err', 'warning', 'warn', 'info', 'inf', 'debug'].map(typeColour)).toEqual([
    'error',
    'error',
    'warning',
    'warning',
    'info',
    'info',
    null,
  ]);
});

it('counts the list as at its bottom within 20 px of it', () => {
  expect(atBottom({ scrollTop: 480, scrollHeight: 1000, clientHeight: 500 })).toBe(true);
  expect(atBottom({ scrollTop: 479, scrollHeight: 1000, clientHeight: 500 })).toBe(false);
});
