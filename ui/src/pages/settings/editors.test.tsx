// @vitest-environment jsdom
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { createRef } from 'react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));
// The code editor package needs a real browser; a text area stands in for it here.
vi.mock('../../components/editor/CodeEditor', () => ({
  CodeEditor: (p: { value: string; language: string; path?: string; readOnly?: boolean; onChange?: (t: string) => void }) => (
    <textarea
      data-testid="code-editor-text"
      data-language={p.language}
      data-path={p.path ?? ''}
      readOnly={p.readOnly}
      value={p.value}
      onChange={(e) => p.onChange?.(e.target.value)}
    />
  ),
}));

import * as shell from '../../test/fake-shell';
import { renderPage, setUpPageTests } from '../../test/page';
import { PAC_TYPINGS, PAC_TYPINGS_NAME } from '../../components/editor/pac-typings';
import { WindowProvider } from '../../theme/window';
import type { DialogHandle } from './frame';
import { RuntimeConfigDialog } from './RuntimeConfigDialog';
import { TextEditor } from './TextEditor';

setUpPageTests();

const editor = () => screen.findByTestId('code-editor-text') as Promise<HTMLTextAreaElement>;
const save = () => screen.getByRole('button', { name: 'Save' });

describe('the settings editors', () => {
  it.each([
    ['PAC script', 'pac', 'Edit PAC', 'javascript', 'zuzudodu-pac.js'],
    ['theme CSS', 'css', 'Edit CSS', 'css', 'theme-css.css'],
  ] as const)('the %s opens in the code editor and saves only a changed text', async (_, kind, title, language, path) => {
    const onSave = vi.fn();
    const onClose = vi.fn();
    renderPage(
      <WindowProvider>
        <TextEditor kind={kind} open text="a" onSave={onSave} onClose={onClose} />
      </WindowProvider>,
      { appData: false },
    );
    const text = await editor();
    expect(screen.getByText(title)).toBeTruthy();
    expect([text.dataset.language, text.dataset.path, text.value]).toEqual([language, path, 'a']);
    expect(save()).toHaveProperty('disabled', true);
    fireEvent.change(text, { target: { value: 'b' } });
    expect(save()).toHaveProperty('disabled', false);
    fireEvent.click(save());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSave).toHaveBeenCalledWith('b');
  });

  it('the runtime configuration is read-only, with Close only, and an empty answer reads as the error text', async () => {
    let answer = 'mixed-port: 7897\n';
    shell.commands.set('get_runtime_yaml', () => answer);
    const viewer = createRef<DialogHandle>();
    renderPage(
      <WindowProvider>
        <RuntimeConfigDialog ref={viewer} />
      </WindowProvider>,
      { appData: false },
    );
    viewer.current!.open();
    const text = await editor();
    expect([text.dataset.language, text.dataset.path, text.readOnly]).toEqual(['yaml', 'runtime-config.yaml', true]);
    await waitFor(async () => expect((await editor()).value).toBe('mixed-port: 7897\n'));
    expect(screen.getByText('ReadOnly')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Paste' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByTestId('code-editor-text')).toBeNull());
    answer = '';
    viewer.current!.open();
    await waitFor(async () => expect((await editor()).value).toBe('# Error getting runtime yaml\n'));
  });
});

describe('PAC completions', () => {
  it('declare every function of the PAC format under pac.d.ts', () => {
    const declared = new Set([...PAC_TYPINGS.matchAll(/declare function (\w+)\(/g)].map((m) => m[1]));
    expect([...declared].sort()).toEqual(
      [
        'isPlainHostName',
        'dnsDomainIs',
        'localHostOrDomainIs',
        'isResolvable',
        'isInNet',
        'dnsResolve',
        'convert_addr',
        'myIpAddress',
        'dnsDomainLevels',
        'shExpMatch',
        'weekdayRange',
        'dateRange',
        'timeRange',
        'alert',
      ].sort(),
    );
    expect(PAC_TYPINGS_NAME).toBe('pac.d.ts');
    // Nine forms of dateRange and four of timeRange, as the format allows.
    expect(PAC_TYPINGS.match(/declare function dateRange\(/g)).toHaveLength(9);
    expect(PAC_TYPINGS.match(/declare function timeRange\(/g)).toHaveLength(4);
    expect(PAC_TYPINGS).toContain('declare function shExpMatch(str: string, shexp: string): boolean;');
  });
});
