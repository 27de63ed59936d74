// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import type { UnlockItem } from '../../services/cmds';
import * as shell from '../../test/fake-shell';
import { callsOf, noticeKeys, renderPage, setUpPageTests } from '../../test/page';
import { RESULTS_KEY } from './logic';
import UnlockTestPage from './UnlockTestPage';

setUpPageTests();

const pending = (name: string): UnlockItem => ({ name, status: 'Pending' });
const card = (name: string) => screen.getAllByTestId('unlock-card').find((c) => c.dataset.name === name)!;
const testAll = () => screen.getByTestId('unlock-test-all') as HTMLButtonElement;
const oneButton = (name: string) => within(card(name)).getByTestId('unlock-test') as HTMLButtonElement;
const mount = () => renderPage(<UnlockTestPage />, { appData: false });

beforeEach(() => {
  localStorage.clear();
  shell.commands.set('get_unlock_items', () => [pending('Spotify'), pending('ChatGPT'), pending('Netflix')]);
});

describe('unlock test page', () => {
  it('shows the empty state with Test All disabled when there are no services', async () => {
    shell.commands.set('get_unlock_items', () => []);
    mount();
    await screen.findByText('No unlock test items');
    expect(testAll().disabled).toBe(true);
  });

  it('shows stored results over the pending list, sorted by name', async () => {
    localStorage.setItem(RESULTS_KEY, JSON.stringify([{ name: 'NETFLIX', status: 'Yes', region: 'US', check_time: 't1' }]));
    mount();
    await waitFor(() =>
      expect(screen.getAllByTestId('unlock-card').map((c) => c.dataset.name)).toEqual(['ChatGPT', 'Netflix', 'Spotify']),
    );
    expect(card('Netflix').dataset.status).toBe('Yes');
    expect(within(card('Netflix')).getByTestId('unlock-region').textContent).toBe('US');
    expect(within(card('Spotify')).getByTestId('unlock-time').textContent).toBe('-- --');
  });

  it('Test All takes each result as it arrives and stores only the complete list', async () => {
    let finish!: (list: UnlockItem[]) => void;
    let channel = 0;
    shell.commands.set('check_media_unlock', (a) => {
      channel = (a.onComplete as { id: number }).id;
      return new Promise((r) => (finish = r));
    });
    mount();
    await screen.findAllByTestId('unlock-card');
    fireEvent.click(testAll());
    await waitFor(() => expect(testAll().disabled).toBe(true));
    expect(testAll().textContent).toContain('Testing...');
    expect(oneButton('Spotify').disabled).toBe(true);

    act(() => shell.sendToChannel(channel, { name: 'Spotify', status: 'Yes', region: 'SE', check_time: 't2' }));
    await waitFor(() => expect(card('Spotify').dataset.status).toBe('Yes'));
    expect(localStorage.getItem(RESULTS_KEY)).toBeNull();

    const all = [
      { name: 'Spotify', status: 'Yes', region: 'SE', check_time: 't2' },
      { name: 'Netflix', status: 'Originals Only', check_time: 't2' },
      { name: 'ChatGPT', status: 'Failed (Network Connection)', check_time: 't2' },
    ];
    await act(async () => finish(all));
    await waitFor(() => expect(testAll().disabled).toBe(false));
    expect(JSON.parse(localStorage.getItem(RESULTS_KEY)!).map((i: UnlockItem) => i.name)).toEqual([
      'ChatGPT',
      'Netflix',
      'Spotify',
    ]);
    expect(within(card('Netflix')).getByTestId('unlock-status').textContent).toBe('Originals Only');
    expect(shell.openChannelIds()).not.toContain(channel);
  });

  it('a failed single check keeps the status and names the service; another check can run beside it', async () => {
    let release!: () => void;
    shell.commands.set('check_media_unlock_item', (a) =>
      a.name === 'ChatGPT'
        ? new Promise((_, reject) => (release = () => reject({ detail: 'timed out' })))
        : { name: 'Spotify', status: 'No', check_time: 't3' },
    );
    mount();
    await screen.findAllByTestId('unlock-card');
    fireEvent.click(oneButton('ChatGPT'));
    await waitFor(() => expect(oneButton('ChatGPT').disabled).toBe(true));
    expect(testAll().disabled).toBe(true);
    expect(oneButton('Spotify').disabled).toBe(false);

    fireEvent.click(oneButton('Spotify'));
    await waitFor(() => expect(card('Spotify').dataset.status).toBe('No'));
    expect(JSON.parse(localStorage.getItem(RESULTS_KEY)!).find((i: UnlockItem) => i.name === 'Spotify').status).toBe('No');

    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => release());
    await waitFor(() => expect(noticeKeys()).toEqual(['tests.feedback.notifications.test.detectionFailed']));
    expect(card('ChatGPT').dataset.status).toBe('Pending');
    expect(callsOf('check_media_unlock_item')).toEqual([{ name: 'ChatGPT' }, { name: 'Spotify' }]);
    await waitFor(() => expect(testAll().disabled).toBe(false));
  });
});
