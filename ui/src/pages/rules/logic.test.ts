import { describe, expect, it } from 'vitest';

import { byName, enumText, providerViews, ruleViews, targetColour } from './logic';

describe('rules', () => {
  it('number the lines on the whole list and show the text of either type form', () => {
    const views = ruleViews([
      { type: 'DomainSuffix', payload: 'example.org', proxy: 'Proxy' },
      { type: { Unknown: 'SUB-RULE' }, payload: 'x', proxy: 'DIRECT' },
      { type: 'Match', proxy: 'Proxy' },
    ]);
    expect(views).toEqual([
      { line: 1, type: 'DomainSuffix', payload: 'example.org', proxy: 'Proxy' },
      { line: 2, type: 'SUB-RULE', payload: 'x', proxy: 'DIRECT' },
      { line: 3, type: 'Match', payload: '', proxy: 'Proxy' },
    ]);
  });

  it('colour the targets: reject in the error colour, direct as text, any other name always the same', () => {
    expect(targetColour('REJECT')).toBe('error');
    expect(targetColour('REJECT-DROP')).toBe('error');
    expect(targetColour('DIRECT')).toBe('text');
    // "A" is 65: 65 % 5 = 0; "B" 66 -> secondary; "AE" 65 + 69 = 134 -> 4.
    expect(['A', 'B', 'C', 'D', 'AE'].map(targetColour)).toEqual(['primary', 'secondary', 'info', 'warning', 'success']);
    expect(targetColour('节点选择')).toBe(targetColour('节点选择'));
  });
});

describe('rule providers', () => {
  it('read the core map, texts of either enum form, and list by name', () => {
    const views = providerViews({
      b: { name: 'b', behavior: 'Domain', vehicleType: 'HTTP', ruleCount: 3, updatedAt: '2026-12-17T10:00:00Z' },
      a: { name: 'a', behavior: { Unknown: 'Odd' }, vehicleType: { Unknown: 'Cloud' }, ruleCount: 1 },
      ab: { behavior: 'Classical', vehicleType: 'Inline' },
    });
    expect(views.map((v) => v.name)).toEqual(['b', 'a', 'ab']);
    expect(byName(views).map((v) => v.name)).toEqual(['a', 'ab', 'b']);
    expect(views[1]).toMatchObject({ behavior: 'Odd', vehicleType: 'Cloud', ruleCount: 1, updatedAt: undefined });
    expect(views[2]).toMatchObject({ name: 'ab', ruleCount: 0 });
    expect(enumText(null)).toBe('');
  });
});
