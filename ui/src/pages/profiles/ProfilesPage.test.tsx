// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));
// The code editor package needs a real browser; a text area stands in for it here.
vi.mock('../../components/editor/CodeEditor', () => ({
  CodeEditor: (p: { value: string; readOnly?: boolean; onChange?: (t: string) => void }) => (
    <textarea
      data-testid="code-editor-text"
      value={p.value}
      readOnly={p.readOnly}
      onChange={(e) => p.onChange?.(e.target.value)}
    />
  ),
}));

import * as shell from '../../test/fake-shell';
import { callsOf, noticeKeys, renderPage, setUpPageTests } from '../../test/page';
import { WindowProvider } from '../../theme/window';
import type { IProfiles } from '../../services/cmds';
import { pushNotice } from '../../services/notice';
import ProfilesPage from './ProfilesPage';
import { prfItem } from '../../test/records';

setUpPageTests();

const GiB = 1024 ** 3;
let list: IProfiles;

function sampleList(): IProfiles {
  return {
    current: 'r1',
    items: [
      prfItem({ uid: 'Merge', type: 'merge' }),
      prfItem({
        uid: 'r1',
        type: 'remote',
        name: 'Work',
        url: 'https://sub.example:8443/s',
        updated: 0,
        extra: { upload: GiB, download: 0, total: 100 * GiB, expire: new Date(2027, 5, 1).getTime() / 1000 },
        option: { self_proxy: true, merge: 'm1', script: 's1' },
      }),
      prfItem({ uid: 'l1', type: 'local', name: 'Home lab', desc: 'hand written' }),
      prfItem({ uid: 'r2', type: 'remote', name: 'Spare', url: 'https://other.example/s', option: {} }),
      prfItem({ uid: 'Script', type: 'script' }),
    ],
  };
}

const mount = () =>
  renderPage(
    <WindowProvider>
      <ProfilesPage />
    </WindowProvider>,
    { appData: false },
  );

// The tooltip labels the wrapper that holds the disabled-capable button.
const deleteSelected = () => screen.getByLabelText('Delete Selected Profiles').querySelector('button')!;
const cards = () => screen.queryAllByTestId('profile-card');
const card = (uid: string) => cards().find((c) => c.dataset.uid === uid)!;

async function openMenu(uid: string) {
  fireEvent.contextMenu(card(uid), { clientX: 10, clientY: 10 });
  return within(await screen.findByRole('menu'));
}

beforeEach(() => {
  list = sampleList();
  shell.commands.set('get_profiles', () => structuredClone(list));
  shell.commands.set('get_runtime_logs', () => ({
    Script: [
      ['log', 'started'],
      ['exception', 'boom'],
    ],
  }));
  shell.commands.set('patch_profiles_config', (a) => {
    list.current = (a.profiles as { current: string }).current;
    return { status: 'valid' };
  });
  shell.commands.set('plugin:mihomo|close_all_connections', () => null);
  shell.commands.set('import_profile', () => null);
  shell.commands.set('update_profile', () => null);
  shell.commands.set('enhance_profiles', () => ({ status: 'valid' }));
});

// The whole page renders slowly on a loaded machine; the limit only guards against hangs.
describe('profiles page', () => {
  it('shows the local and remote profiles in stored order with their figures', async () => {
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    expect(cards().map((c) => c.dataset.uid)).toEqual(['r1', 'l1', 'r2']);
    expect(card('r1').dataset.selected).toBe('true');
    expect(within(card('r1')).getByTestId('profile-usage').textContent).toBe('1.00GB / 100GB');
    expect(within(card('r1')).getByTestId('profile-expire').textContent).toBe('2027-06-01');
    expect(within(card('r1')).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('2');
    expect(within(card('r1')).getByText('sub.example:8443')).toBeTruthy();
    expect(within(card('l1')).getByText('hand written')).toBeTruthy();
    expect(within(card('l1')).queryByTestId('profile-refresh')).toBeNull();
    expect(screen.getByTestId('global-card-Merge')).toBeTruthy();
  });

  it('still shows the global cards with no profiles', async () => {
    list = { current: null, items: [] };
    mount();
    await waitFor(() => expect(callsOf('get_profiles').length).toBeGreaterThan(0));
    expect(cards()).toHaveLength(0);
    expect(screen.getByTestId('global-card-Merge')).toBeTruthy();
    expect(screen.getByTestId('global-card-Script')).toBeTruthy();
  });

  it('switches on a card click and closes the core connections', async () => {
    const successes = vi.spyOn(pushNotice, 'success');
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click(card('r1'));
    fireEvent.click(card('l1'));
    await waitFor(() => expect(card('l1').dataset.selected).toBe('true'));
    expect(callsOf('patch_profiles_config')).toEqual([{ profiles: { current: 'l1' } }]);
    await waitFor(() => expect(successes).toHaveBeenCalledWith('profiles.page.feedback.notifications.switched', 1000));
    expect(callsOf('plugin:mihomo|close_all_connections')).toHaveLength(1);
    expect(card('r1').dataset.selected).toBe('false');
  });

  it('checks the URL before importing and imports through the system proxy first', async () => {
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    const field = screen.getByTestId('import-url');
    fireEvent.change(field, { target: { value: 'ftp://sub.example/s' } });
    fireEvent.click(screen.getByTestId('import-button'));
    expect(noticeKeys()).toEqual(['profiles.page.feedback.notifications.invalidUrl']);
    expect(callsOf('import_profile')).toEqual([]);
    fireEvent.change(field, { target: { value: ' https://sub.example/new ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(noticeKeys()).toContain('profiles.page.feedback.notifications.importSuccess'));
    expect(callsOf('import_profile')).toEqual([{ url: ' https://sub.example/new ', option: { with_proxy: true } }]);
    await waitFor(() => expect((field as HTMLInputElement).value).toBe(''));
  });

  it('updates through the stored proxy choice from the menu and directly from the button', async () => {
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click((await openMenu('r1')).getByText('Update via proxy'));
    await waitFor(() => expect(callsOf('update_profile')).toHaveLength(1));
    fireEvent.click(within(card('r2')).getByTestId('profile-refresh'));
    await waitFor(() => expect(callsOf('update_profile')).toHaveLength(2));
    expect(callsOf('update_profile')).toEqual([
      { index: 'r1', option: { with_proxy: false, self_proxy: true } },
      { index: 'r2', option: null },
    ]);
    // Neither update is a click on the card.
    expect(callsOf('patch_profiles_config')).toEqual([]);
  });

  it('offers the subscription entries only for remote profiles and turns off editors without their item', async () => {
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    const menu = await openMenu('l1');
    const labels = menu.getAllByRole('menuitem').map((m) => m.textContent);
    expect(labels).toEqual([
      'Select',
      'Edit Info',
      'Edit File',
      'Edit Rules',
      'Edit Proxies',
      'Edit Proxy Groups',
      'Extend Config',
      'Extend Script',
      'Open File',
      'Delete',
    ]);
    expect(menu.getByText('Edit Rules').closest('li')!.getAttribute('aria-disabled')).toBe('true');
    expect(menu.getByText('Edit File').closest('li')!.getAttribute('aria-disabled')).toBeNull();
    expect(menu.getByText('Open File').closest('li')!.getAttribute('aria-disabled')).toBeNull();
  });

  it.each([
    ['the current profile', 'r1', 1],
    ['another profile', 'l1', 0],
  ])('saves an edited file of %s and reactivates only for the current one', async (_, uid, enhances) => {
    const files: Record<string, string> = { r1: 'mode: rule\n', l1: 'mode: global\n' };
    shell.commands.set('read_profile_file', (a) => files[(a as { index: string }).index] ?? null);
    shell.commands.set('save_profile_file', () => ({ status: 'valid' }));
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click((await openMenu(uid)).getByText('Edit File'));
    const text = (await screen.findByTestId('code-editor-text')) as HTMLTextAreaElement;
    await waitFor(() => expect(text.value).toBe(files[uid]));
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save.hasAttribute('disabled')).toBe(true);
    fireEvent.change(text, { target: { value: 'mode: direct\n' } });
    await act(async () => fireEvent.click(save));
    await waitFor(() => expect(screen.queryByTestId('code-editor-text')).toBeNull());
    expect(callsOf('save_profile_file')).toEqual([{ index: uid, fileData: 'mode: direct\n' }]);
    expect(callsOf('enhance_profiles')).toHaveLength(enhances);
  });

  it('reloads the stored text when the system refuses a save, and keeps the dialog open when the save fails', async () => {
    let stored = 'a: 1\n';
    shell.commands.set('read_profile_file', () => stored);
    const answers: (() => unknown)[] = [
      () => {
        stored = 'a: 1\n';
        return { status: 'invalid' };
      },
      () => {
        throw { code: 'PROFILE_SAVE_FAILED', detail: 'disk full' };
      },
    ];
    shell.commands.set('save_profile_file', () => answers.shift()!());
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click((await openMenu('r1')).getByText('Edit File'));
    let text = (await screen.findByTestId('code-editor-text')) as HTMLTextAreaElement;
    await waitFor(() => expect(text.value).toBe('a: 1\n'));
    fireEvent.change(text, { target: { value: 'a: [\n' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    // Refused: the dialog closes with the stored text put back; nothing is reactivated.
    await waitFor(() => expect(callsOf('save_profile_file')).toHaveLength(1));
    await waitFor(() => expect(callsOf('read_profile_file')).toHaveLength(2));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click((await openMenu('r1')).getByText('Edit File'));
    text = (await screen.findByTestId('code-editor-text')) as HTMLTextAreaElement;
    await waitFor(() => expect(text.value).toBe('a: 1\n'));
    fireEvent.change(text, { target: { value: 'a: 2\n' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    await waitFor(() => expect(noticeKeys().some((k) => k.length > 0)).toBe(true));
    expect((screen.getByTestId('code-editor-text') as HTMLTextAreaElement).value).toBe('a: 2\n');
    expect(callsOf('enhance_profiles')).toHaveLength(0);
  });

  it.each([[{ status: 'busy' }], [{ status: 'skipped', reason: 'debounced' }]])(
    'keeps the typed text and the dialog when the system did not get to the save (%j)',
    async (answer) => {
      shell.commands.set('read_profile_file', () => 'a: 1\n');
      const answers: unknown[] = [answer, { status: 'valid' }];
      shell.commands.set('save_profile_file', () => answers.shift());
      mount();
      await waitFor(() => expect(cards()).toHaveLength(3));
      fireEvent.click((await openMenu('r1')).getByText('Edit File'));
      const text = (await screen.findByTestId('code-editor-text')) as HTMLTextAreaElement;
      await waitFor(() => expect(text.value).toBe('a: 1\n'));
      fireEvent.change(text, { target: { value: 'a: 2\n' } });
      await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
      await waitFor(() => expect(noticeKeys()).toContain('profiles.modals.seqEditor.notSaved'));
      // Nothing read back over the text, and it can be saved again as it stands.
      expect((screen.getByTestId('code-editor-text') as HTMLTextAreaElement).value).toBe('a: 2\n');
      expect(callsOf('read_profile_file')).toHaveLength(1);
      await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
      await waitFor(() => expect(screen.queryByTestId('code-editor-text')).toBeNull());
      expect(callsOf('save_profile_file')).toEqual([
        { index: 'r1', fileData: 'a: 2\n' },
        { index: 'r1', fileData: 'a: 2\n' },
      ]);
    },
  );

  it('toggles the batch selection from the menu instead of deleting', async () => {
    shell.commands.set('delete_profile', () => null);
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click(screen.getByTestId('batch-mode'));
    fireEvent.click((await openMenu('r2')).getByText('Delete'));
    await waitFor(() => expect(screen.getByText('Selected 1 items')).toBeTruthy());
    expect(screen.queryByText('Confirm deletion')).toBeNull();
    fireEvent.click(within(card('l1')).getByTestId('profile-check'));
    expect(screen.getByText('Selected 2 items')).toBeTruthy();
    await act(async () => fireEvent.click(deleteSelected()));
    await waitFor(() => expect(noticeKeys()).toContain('profiles.page.feedback.notifications.batchDeleted'));
    expect(
      callsOf('delete_profile')
        .map((a) => a.index)
        .sort(),
    ).toEqual(['l1', 'r2']);
    expect(callsOf('patch_profiles_config')).toEqual([]);
  });

  it('covers the current card while a batch deletion runs and stops at the first failure', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    shell.commands.set('delete_profile', async (a) => {
      await gate;
      if (a.index === 'r2') throw { code: 'PROFILE_DELETE_FAILED', detail: 'in use' };
      return null;
    });
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click(screen.getByTestId('batch-mode'));
    for (const uid of ['r1', 'r2', 'l1']) fireEvent.click(within(card(uid)).getByTestId('profile-check'));
    fireEvent.click(deleteSelected());
    await waitFor(() => expect(within(card('r1')).queryByTestId('profile-busy')).not.toBeNull());
    await act(async () => release());
    await waitFor(() => expect(within(card('r1')).queryByTestId('profile-busy')).toBeNull());
    expect(callsOf('delete_profile').map((a) => a.index)).toEqual(['r1', 'r2']);
    expect(noticeKeys()).toEqual(['profiles.page.feedback.errors.deleteFailed']);
    // Batch mode stays on after a failure.
    expect(screen.getByText('Selected 3 items')).toBeTruthy();
  });

  it('reactivates the current profile with a notice only when the result is valid', async () => {
    const outcomes = [{ status: 'valid' }, { status: 'invalid' }];
    shell.commands.set('enhance_profiles', () => outcomes.shift());
    // Counted as pushed: the notice itself goes away after a second.
    const successes = vi.spyOn(pushNotice, 'success');
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    const button = screen.getByLabelText('Reactivate Profiles');
    fireEvent.click(button);
    await waitFor(() => expect(successes.mock.calls).toEqual([['profiles.page.feedback.notifications.reactivated', 1000]]));
    fireEvent.click(button);
    await waitFor(() => expect(callsOf('enhance_profiles')).toHaveLength(2));
    await waitFor(() => expect(within(card('r1')).queryByTestId('profile-busy')).toBeNull());
    expect(successes).toHaveBeenCalledTimes(1);
  });

  it('shows the runtime configuration, or the error comment when there is none', async () => {
    const answers: (string | null)[] = ['mixed-port: 7897\n', null];
    shell.commands.set('get_runtime_yaml', () => answers.shift());
    mount();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click(screen.getByLabelText('View Runtime Config'));
    const shown = async () => ((await screen.findByTestId('code-editor-text')) as HTMLTextAreaElement).value;
    await waitFor(async () => expect(await shown()).toBe('mixed-port: 7897\n'));
    // Read-only: only Close, no Save, Paste or Format.
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(dialog.queryByLabelText('Format document')).toBeNull();
    expect(dialog.queryByLabelText('Paste')).toBeNull();
    fireEvent.click(screen.getByText('Close'));
    fireEvent.click(screen.getByLabelText('View Runtime Config'));
    await waitFor(async () => expect(await shown()).toBe('# Error getting runtime yaml\n'));
  });

  it('marks the script console when the global script threw', async () => {
    mount();
    const button = await screen.findByTestId('script-console');
    await waitFor(() => expect(button.dataset.failed).toBe('true'));
    fireEvent.click(button);
    const entries = await screen.findAllByTestId('script-log-entry');
    expect(entries.map((e) => e.textContent)).toEqual(['logstarted', 'exceptionboom']);
  });
});
