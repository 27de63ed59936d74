// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../shell', () => import('../../../test/fake-shell'));
// The code editor package needs a real browser; a text area stands in for it here.
vi.mock('../../../components/editor/CodeEditor', () => ({
  CodeEditor: (p: { value: string; onChange?: (t: string) => void }) => (
    <textarea data-testid="code-editor-text" value={p.value} onChange={(e) => p.onChange?.(e.target.value)} />
  ),
}));

import * as shell from '../../../test/fake-shell';
import { useDiskLocales } from '../../../test/locales';
import { changeLanguage } from '../../../services/i18n';
import { getNotices, resetNoticesForTest } from '../../../services/notice';
import ProxiesEditor from './ProxiesEditor';
import RulesEditor from './RulesEditor';

const PROFILE =
  'proxies:\n  - { name: own, type: socks5, server: h, port: 1 }\nproxy-groups:\n  - { name: G, type: select, proxies: [own] }\nrules:\n  - MATCH,G\n';
let files: Record<string, string | null>;
const saves = () => shell.calls.filter((c) => c.cmd === 'save_profile_file').map((c) => c.args);
const noticeKeys = () => getNotices().map((n) => (n.content.kind === 'key' ? n.content.key : ''));

function mountRules(onSave = vi.fn(), onClose = vi.fn()) {
  const client = new QueryClient();
  render(
    <QueryClientProvider client={client}>
      <RulesEditor open profileUid="p" rulesUid="r" groupsUid="g" onSave={onSave} onClose={onClose} />
    </QueryClientProvider>,
  );
  return { onSave, onClose };
}

// jsdom lays nothing out: a 600 px list whose rows measure 50 px.
const saved = (['clientHeight', 'offsetHeight'] as const).map(
  (p) => [p, Object.getOwnPropertyDescriptor(HTMLElement.prototype, p)] as const,
);
beforeAll(async () => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 50 });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  useDiskLocales();
  await changeLanguage('en');
});

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell.resetShell();
  resetNoticesForTest();
  files = { p: PROFILE, r: '# rules edits\n', g: 'prepend:\n  - { name: Extra, type: select }\n', x: '' };
  shell.commands.set('read_profile_file', (a) => files[(a as { index: string }).index] ?? null);
  shell.commands.set('save_profile_file', (a) => {
    const { index, fileData } = a as { index: string; fileData: string };
    files[index] = fileData;
    return { status: 'valid' };
  });
});

afterEach(cleanup);
afterAll(() => saved.forEach(([p, d]) => d && Object.defineProperty(HTMLElement.prototype, p, d)));

describe('rules editor', () => {
  it('opens a comments-only document in visual mode and saves a rule added twice once', async () => {
    const { onSave, onClose } = mountRules();
    await screen.findByText('G');
    fireEvent.change(screen.getByTestId('rule-content'), { target: { value: 'example.org' } });
    fireEvent.click(screen.getByTestId('rule-prepend'));
    fireEvent.click(screen.getByTestId('rule-prepend'));
    await screen.findByText('example.org');
    await act(async () => fireEvent.click(screen.getByTestId('seq-save')));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(saves()).toEqual([{ index: 'r', fileData: "prepend:\n  - 'DOMAIN,example.org,DIRECT'\nappend: []\ndelete: []\n" }]);
    expect(onSave).toHaveBeenCalledWith('# rules edits\n', files.r);
    expect(noticeKeys()).toContain('profiles.modals.seqEditor.saved');
  });

  it('refuses an invalid rule with its notice and adds nothing', async () => {
    mountRules();
    await screen.findByText('G');
    fireEvent.click(screen.getByTestId('rule-append'));
    await waitFor(() => expect(noticeKeys()).toContain('profiles.modals.rulesEditor.errors.required'));
    expect(screen.queryAllByTestId('seq-entry').map((e) => e.dataset.category)).toEqual(['original']);
  });

  it('offers the groups after the groups document is applied as policies', async () => {
    mountRules();
    await screen.findByText('G');
    fireEvent.mouseDown(screen.getByTestId('rule-policy').querySelector('[role="combobox"]')!);
    const options = (await screen.findAllByRole('option')).map((o) => o.textContent);
    expect(options).toEqual(['DIRECT', 'REJECT', 'REJECT-DROP', 'PASS', 'Extra', 'G']);
  });

  it('opens text that is not YAML in advanced mode and stays there until it parses', async () => {
    files.r = 'prepend: [a\n';
    mountRules();
    const text = (await screen.findByTestId('code-editor-text')) as HTMLTextAreaElement;
    await waitFor(() => expect(text.value).toBe('prepend: [a\n'));
    fireEvent.click(screen.getByTestId('seq-mode'));
    expect(screen.getByTestId('code-editor-text')).toBeTruthy();
    fireEvent.change(text, { target: { value: "prepend: ['MATCH,DIRECT']\n" } });
    fireEvent.click(screen.getByTestId('seq-mode'));
    await waitFor(() => expect(screen.queryByTestId('code-editor-text')).toBeNull());
    expect(screen.getAllByTestId('seq-entry').map((e) => `${e.dataset.category}:${e.dataset.key}`)).toEqual([
      'prepend:MATCH,DIRECT',
      'original:MATCH,G',
    ]);
  });

  it('reloads and closes when the system refuses the save, and stays open when the command fails', async () => {
    shell.commands.set('save_profile_file', () => ({ status: 'invalid' }));
    const first = mountRules();
    await screen.findByText('G');
    await act(async () => fireEvent.click(screen.getByTestId('seq-save')));
    await waitFor(() => expect(first.onClose).toHaveBeenCalled());
    expect(first.onSave).not.toHaveBeenCalled();
    cleanup();
    shell.commands.set('save_profile_file', () => {
      throw { code: 'X', detail: 'disk full' };
    });
    const second = mountRules();
    await screen.findByText('G');
    await act(async () => fireEvent.click(screen.getByTestId('seq-save')));
    await waitFor(() => expect(getNotices().some((n) => n.type === 'error')).toBe(true));
    expect(second.onClose).not.toHaveBeenCalled();
  });
});

describe('a save the system did not get to', () => {
  it.each([[{ status: 'busy' }], [{ status: 'skipped', reason: 'debounced' }]])(
    'keeps the dialog and the edits, and says it was not saved (%j)',
    async (answer) => {
      shell.commands.set('save_profile_file', () => answer);
      const { onSave, onClose } = mountRules();
      await screen.findByText('G');
      fireEvent.change(screen.getByTestId('rule-content'), { target: { value: 'example.org' } });
      fireEvent.click(screen.getByTestId('rule-prepend'));
      await screen.findByText('example.org');
      const reads = shell.calls.filter((c) => c.cmd === 'read_profile_file').length;
      await act(async () => fireEvent.click(screen.getByTestId('seq-save')));
      await waitFor(() => expect(noticeKeys()).toContain('profiles.modals.seqEditor.notSaved'));
      expect(onClose).not.toHaveBeenCalled();
      expect(onSave).not.toHaveBeenCalled();
      expect(shell.calls.filter((c) => c.cmd === 'read_profile_file')).toHaveLength(reads);
      expect(screen.getByText('example.org')).toBeTruthy();
    },
  );
});

describe('a save that waits behind a running update', () => {
  it('keeps the save button busy until the answer, then closes as usual', async () => {
    let answer!: (v: unknown) => void;
    shell.commands.set('save_profile_file', () => new Promise((r) => (answer = r)));
    const { onSave, onClose } = mountRules();
    await screen.findByText('G');
    const button = screen.getByTestId('seq-save') as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    await act(async () => fireEvent.click(button));
    await waitFor(() => expect(button.getAttribute('aria-busy')).toBe('true'));
    expect(button.disabled).toBe(true);
    // A second click while it waits sends nothing more.
    await act(async () => fireEvent.click(button));
    expect(saves()).toHaveLength(1);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer({ status: 'valid' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSave).toHaveBeenCalled();
    expect(button.getAttribute('aria-busy')).toBe('false');
  });
});

describe('proxies editor', () => {
  it('appends the proxies of pasted share links and skips the unreadable line', async () => {
    const client = new QueryClient();
    render(
      <QueryClientProvider client={client}>
        <ProxiesEditor open profileUid="p" proxiesUid="x" onClose={() => {}} />
      </QueryClientProvider>,
    );
    await screen.findByText('own');
    fireEvent.change(screen.getByTestId('proxy-links'), {
      target: { value: 'trojan://pw@t.example.com:443#T1\nnot a link\nhy2://pw@h.example.com:8443#H2' },
    });
    fireEvent.click(screen.getByTestId('proxy-append'));
    await screen.findByText('H2');
    expect(screen.getAllByTestId('seq-entry').map((e) => `${e.dataset.category}:${e.dataset.key}`)).toEqual([
      'original:own',
      'append:T1',
      'append:H2',
    ]);
    // The pasted text stays for another import.
    expect((screen.getByTestId('proxy-links') as HTMLTextAreaElement).value).toContain('not a link');
  });
});
