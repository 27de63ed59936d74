import { describe, expect, it } from 'vitest';

import { bypassChips, bypassMatches, bypassSeparator, defaultBypass } from './bypass-logic';

describe('bypass format', () => {
  it.each([
    ['localhost;127.*;<local>', 'windows', true],
    ['localhost,127.*,<local>', 'windows', false],
    ['localhost,127.*,<local>', 'mac', true],
    ['192.168.0.0/16', 'windows', false],
    ['192.168.0.0/16', 'mac', true],
    ['fd00::/8', 'mac', true],
    ['fe80::1;::1', 'windows', true],
    ['*.example.com; *.local;', 'windows', true],
    ['Api.example.com', 'windows', false],
    ['api.example.COM', 'windows', true],
    ['a b', 'windows', false],
    ['localdomain', 'windows', true],
    // Linux takes "," and the ranges in CIDR form, as the desktops store them.
    ['localhost,127.0.0.0/8,::1', 'linux', true],
    ['fd00::/8, *.corp,', 'linux', true],
    ['localhost;127.0.0.0/8', 'linux', false],
  ] as const)('%j on %s is valid: %s', (text, platform, valid) => {
    expect(bypassMatches(text, platform)).toBe(valid);
  });

  it('accepts the default list of each platform', () => {
    for (const p of ['windows', 'mac', 'linux'] as const) expect(bypassMatches(defaultBypass(p), p)).toBe(true);
  });
});

describe('default bypass', () => {
  it('joins with ";" on Windows only', () => {
    expect([bypassSeparator('windows'), bypassSeparator('mac'), bypassSeparator('linux')]).toEqual([';', ',', ',']);
  });

  it('shows on Linux the list the backend writes, each entry once', () => {
    const chips = bypassChips('linux');
    expect(chips).toEqual(['localhost', '127.0.0.0/8', '::1', '192.168.0.0/16', '10.0.0.0/8', '172.16.0.0/12', '*.local']);
    expect(defaultBypass('linux')).toBe(chips.join(','));
  });

  it('keeps the Windows list for Windows', () => {
    const chips = bypassChips('windows');
    expect(chips).toHaveLength(22);
    expect(chips.slice(0, 4)).toEqual(['localhost', '127.*', '192.168.*', '10.*']);
    expect(chips.at(-1)).toBe('<local>');
  });
});
