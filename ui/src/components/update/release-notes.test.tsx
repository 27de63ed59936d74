// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { useDiskLocales } from '../../test/locales';
import { changeLanguage } from '../../services/i18n';
import { linkTarget, splitAlert } from './release-notes';
import { ReleaseNotes } from './UpdateDialog';

beforeAll(async () => {
  useDiskLocales();
  await changeLanguage('en');
});
beforeEach(() => shell.resetShell());
afterEach(cleanup);

const notes = (body: string) => render(<ReleaseNotes body={body} />).getByTestId('release-notes');

describe('release notes', () => {
  it('turns a marked block quote into an alert without its marker; a plain one stays a quote', () => {
    const box = notes('> [!warning]\n> Back up first.\n> Then update.\n\n> plain');
    const [alert, plain] = [...box.querySelectorAll('blockquote')];
    expect(alert.className).toBe('markdown-alert markdown-alert-warning');
    expect(alert.querySelector('p.markdown-alert-title')!.textContent).toBe('Warning');
    expect(alert.textContent).not.toContain('[!warning]');
    expect(alert.textContent).toContain('Back up first.');
    expect(plain.className).toBe('');
    expect(splitAlert('[!Tip]   text').alert).toBe('tip');
    expect(splitAlert('say [!NOTE]').alert).toBeNull();
  });

  it('renders Markdown and the raw HTML the safe schema keeps', () => {
    const box = notes(
      [
        '## Fixes',
        '',
        '| a | b |',
        '|---|---|',
        '| 1 | 2 |',
        '',
        '- **bold** and `code` and ~~gone~~',
        '',
        '<details><summary>More</summary>Press <kbd>Ctrl</kbd></details>',
      ].join('\n'),
    );
    expect(box.querySelector('h2')!.id).toBe('update-markdown-fixes');
    expect(box.querySelectorAll('table td')).toHaveLength(2);
    expect(box.querySelector('li strong')!.textContent).toBe('bold');
    expect(box.querySelector('li code')!.textContent).toBe('code');
    expect(box.querySelector('li del')!.textContent).toBe('gone');
    expect(box.querySelector('details summary')!.textContent).toBe('More');
    expect(box.querySelector('kbd')!.textContent).toBe('Ctrl');
  });

  it('keeps no script, event handler, script address, frame or style sheet of the notes', () => {
    const box = notes(
      [
        '<script>window.hacked = 1</script>',
        '<img src="x.png" onerror="window.hacked = 2">',
        '<a href="javascript:window.hacked = 3">raw link</a> [md link](javascript:alert(1))',
        '<iframe src="https://evil.test/"></iframe>',
        '<style>body { display: none }</style>',
        '<p onclick="window.hacked = 4" style="position:fixed">text</p>',
        '<form action="https://evil.test/"><input name="q"></form>',
      ].join('\n\n'),
    );
    expect(box.querySelectorAll('script, iframe, style, form, object, embed')).toHaveLength(0);
    const attrs = [...box.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => `${a.name}=${a.value}`));
    expect(
      attrs.filter((a) => /^on|^style=|javascript:/i.test(a)),
      box.innerHTML,
    ).toEqual([]);
    expect(box.querySelector('img')!.getAttribute('src')).toBe('x.png');
    expect((window as { hacked?: number }).hacked).toBeUndefined();
    // The script links are shown, and a click opens nothing.
    for (const a of box.querySelectorAll('a')) {
      expect(a.getAttribute('href')).toBe('#');
      fireEvent.click(a);
    }
    expect(shell.calls.filter((c) => c.cmd === 'plugin:opener|open_url')).toEqual([]);
  });

  it('keeps anchors inside the notes and opens web addresses in the browser', async () => {
    shell.commands.set('plugin:opener|open_url', () => null);
    const box = notes('# Top\n\n[up](#top) [site](https://x.test/a) <a href="#top">raw</a> <a name="x" id="y">n</a>');
    const [up, site, raw, named] = [...box.querySelectorAll('a')];
    expect(box.querySelector('h1')!.id).toBe('update-markdown-top');
    expect(up.getAttribute('href')).toBe('#update-markdown-top');
    expect(raw.getAttribute('href')).toBe('#update-markdown-top');
    expect([named.getAttribute('name'), named.id]).toEqual(['update-markdown-x', 'update-markdown-y']);
    expect(site.getAttribute('href')).toBe('#');
    fireEvent.click(site);
    fireEvent.click(up);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.cmd === 'plugin:opener|open_url')).toHaveLength(1));
    expect(shell.calls.find((c) => c.cmd === 'plugin:opener|open_url')!.args).toEqual({ url: 'https://x.test/a' });
    expect(linkTarget('mailto:a@b.test')).toEqual({ shown: '#', external: null });
  });
});
