import { describe, expect, it } from 'vitest';

import type { DownloadEvent } from './cmds';
import { IDLE, isBreakingRelease, isNewerVersion, nextProgress, progressPercent } from './update-check';

describe('version comparison', () => {
  it.each([
    ['2.6.0', '2.6.0', false],
    ['2.6.0', '2.6.1', true],
    ['2.6.0', 'v2.7.0', true],
    ['2.6.0', '2.6.0-rc.1', false],
    ['2.6.0-rc.1', '2.6.0', true],
    ['2.6.0-rc.2', '2.6.0-rc.10', true],
    ['2.6.0-alpha', '2.6.0-1', false],
    ['2.6.0', '2.5.9', false],
    ['2.6.0', '2.6.0+build.7', false],
    ['2.6.0+build.5', '2.6.0', true],
    ['V2.6.0', 'not-a-version', true],
  ])('running %s, offered %s: update %s', (running, offered, v) => expect(isNewerVersion(running, offered)).toBe(v));
});

describe('download progress', () => {
  const run = (events: DownloadEvent[]) => events.reduce(nextProgress, IDLE);
  it('stays indeterminate without a length until finished, and never passes 100', () => {
    const midway = run([
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 10 } },
    ]);
    expect(progressPercent(midway)).toBeNull();
    const done = nextProgress(midway, { event: 'Finished' });
    expect(progressPercent(done)).toBe(100);
    const over = run([
      { event: 'Started', data: { contentLength: 100 } },
      { event: 'Progress', data: { chunkLength: 60 } },
      { event: 'Progress', data: { chunkLength: 60 } },
      { event: 'Finished' },
    ]);
    expect(over).toEqual({ downloaded: 120, total: 100 });
    expect(progressPercent(over)).toBe(100);
    expect(
      progressPercent(
        run([
          { event: 'Started', data: { contentLength: 200 } },
          { event: 'Progress', data: { chunkLength: 50 } },
        ]),
      ),
    ).toBe(25);
  });

  it('refuses breaking releases by their notes', () => {
    expect(isBreakingRelease('## BREAK CHANGE\nreinstall')).toBe(true);
    expect(isBreakingRelease('fixes')).toBe(false);
    expect(isBreakingRelease(null)).toBe(false);
  });
});
