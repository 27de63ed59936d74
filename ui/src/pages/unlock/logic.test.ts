import { describe, expect, it, vi } from 'vitest';

import type { UnlockItem } from '../../services/cmds';
import { byName, loadStored, mergeStored, RESULTS_KEY, statusColours, statusIcon, statusLabelKey, withStored } from './logic';

const item = (name: string, status: string, extra: Partial<UnlockItem> = {}): UnlockItem => ({ name, status, ...extra });

function memoryStorage(text?: string): Storage {
  const data = new Map<string, string>(text === undefined ? [] : [[RESULTS_KEY, text]]);
  return {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
    clear: () => data.clear(),
    key: () => null,
    length: data.size,
  };
}

describe('stored results', () => {
  it('keeps one entry per service: finished beats pending, later beats earlier, gaps filled from the loser', () => {
    const merged = mergeStored([
      item('Netflix', 'Yes', { region: 'US' }),
      item('netflix ', 'Pending', { check_time: '2026-12-01 10:00' }),
      item('ChatGPT', 'No', { check_time: 'early' }),
      item('ChatGPT', 'Yes'),
      item('Disney+', 'Pending'),
      item('Disney+', 'Pending', { region: 'JP' }),
    ]);
    expect([...merged.values()]).toEqual([
      { name: 'Netflix', status: 'Yes', region: 'US', check_time: '2026-12-01 10:00' },
      { name: 'ChatGPT', status: 'Yes', region: undefined, check_time: 'early' },
      { name: 'Disney+', status: 'Pending', region: 'JP', check_time: undefined },
    ]);
  });

  it("shows a stored result under the backend's own spelling and leaves the others as sent", () => {
    const stored = mergeStored([item('YOUTUBE PREMIUM', 'Yes', { region: 'DE' })]);
    expect(withStored([item('Youtube Premium', 'Pending'), item('Spotify', 'Pending')], stored)).toEqual([
      { name: 'Youtube Premium', status: 'Yes', region: 'DE' },
      { name: 'Spotify', status: 'Pending' },
    ]);
  });

  it.each([
    ['no text', undefined, 0],
    ['unreadable text', '{oops', 0],
    ['an object', '{"name":"x"}', 0],
    ['a list', JSON.stringify([item('A', 'Yes')]), 1],
  ])('reads %s', (_, text, size) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(loadStored(memoryStorage(text)).size).toBe(size);
  });

  it('sorts by name', () => {
    expect(byName([item('b', 'Yes'), item('A', 'Yes'), item('a', 'Yes')]).map((i) => i.name)).toEqual(['a', 'A', 'b']);
  });
});

describe('status look', () => {
  it.each([
    ['Pending', 'tests.statuses.test.pending', 'default', 'divider', 'pending'],
    ['Yes', 'tests.statuses.test.yes', 'success', 'success', 'yes'],
    ['No', 'tests.statuses.test.no', 'error', 'error', 'no'],
    ['Soon', undefined, 'warning', 'warning', 'soon'],
    ['Risky', 'tests.statuses.test.risky', 'warning', 'warning', 'other'],
    ['Failed (Network Connection)', 'tests.statuses.test.failedNetwork', 'error', 'error', 'other'],
    ['Failed (PAGE ERROR)', undefined, 'error', 'error', 'other'],
    ['Completed', 'tests.statuses.test.completed', 'info', 'info', 'other'],
    ['Disallowed ISP', 'tests.statuses.test.disallowedIsp', 'error', 'divider', 'other'],
    ['Blocked', undefined, 'error', 'divider', 'other'],
    ['Unsupported Country/Region', 'tests.statuses.test.unsupportedRegion', 'error', 'divider', 'other'],
    ['No (IP Banned By Netflix)', undefined, 'default', 'divider', 'other'],
    ['No (IP Banned By Disney+)', 'tests.statuses.test.noDisney', 'default', 'divider', 'other'],
    ['Yes (但无法获取区域)', undefined, 'default', 'divider', 'other'],
  ])('%s', (status, key, chip, border, icon) => {
    expect(statusLabelKey(status)).toBe(key);
    expect(statusColours(status)).toEqual({ chip, border });
    expect(statusIcon(status)).toBe(icon);
  });
});
