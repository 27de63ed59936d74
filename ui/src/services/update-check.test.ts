import { describe, expect, it } from 'vitest';

import { parseNotes, splitAlert, linkTarget } from '../components/update/release-notes';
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

describe('release notes', () => {
  it('turns a marked block quote into an alert without its marker', () => {
    const [quote] = parseNotes('> [!warning]\n> Back up first.\n> Then update.');
    expect(quote).toMatchObject({ kind: 'quote', alert: 'warning' });
    expect(quote.kind === 'quote' && quote.children).toEqual([
      { kind: 'paragraph', children: [{ kind: 'text', text: 'Back up first. Then update.' }] },
    ]);
    expect(splitAlert('[!Tip]   text').alert).toBe('tip');
    expect(splitAlert('say [!NOTE]').alert).toBeNull();
    expect(parseNotes('> plain')[0]).toMatchObject({ kind: 'quote', alert: null });
  });

  it('keeps anchors inside the notes and sends other links to the browser', () => {
    expect(linkTarget('#fixes')).toEqual({ shown: '#update-markdown-fixes', external: null });
    expect(linkTarget('https://x.test/a')).toEqual({ shown: '#', external: 'https://x.test/a' });
    const [h, list] = parseNotes('## Fixes\n- see [this](https://x.test) and `code`\n- **bold**');
    expect(h).toMatchObject({ kind: 'heading', level: 2, id: 'update-markdown-fixes' });
    expect(list).toMatchObject({ kind: 'list', ordered: false });
    expect(list.kind === 'list' && list.items[0][1]).toMatchObject({ kind: 'link', href: 'https://x.test' });
  });

  it('shows raw markup as text', () => {
    const [p] = parseNotes('<img src=x onerror=alert(1)>');
    expect(p).toEqual({ kind: 'paragraph', children: [{ kind: 'text', text: '<img src=x onerror=alert(1)>' }] });
  });
});
