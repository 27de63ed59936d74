// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { callsOf, renderPage, setUpPageTests } from '../../test/page';
import { forgetSearchesForTest } from '../../components/base/search-memory';
import { CoreStream } from '../../services/cmds';
import { resetLogStoreForTest } from '../../streams/logs';
import { resetStreamCacheForTest } from '../../streams/subscription';
import LogsPage from './LogsPage';

setUpPageTests();

const saved = (['clientHeight', 'offsetHeight'] as const).map(
  (p) => [p, Object.getOwnPropertyDescriptor(HTMLElement.prototype, p)] as const,
);
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 50 });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterAll(() => saved.forEach(([p, d]) => d && Object.defineProperty(HTMLElement.prototype, p, d)));

let opened: { level: unknown; channel: number }[];

beforeEach(() => {
  resetStreamCacheForTest();
  resetLogStoreForTest();
  forgetSearchesForTest();
  CoreStream.instances.clear();
  localStorage.clear();
  opened = [];
  let id = 1;
  shell.commands.set('plugin:mihomo|ws_logs', (args) => {
    opened.push({ level: args.level, channel: (args.onMessage as { id: number }).id });
    return id++;
  });
  shell.commands.set('plugin:mihomo|ws_disconnect', () => null);
  shell.commands.set('get_ruruv_logs', () => [
    'time="2026-12-16T10:00:01Z" level=info msg="started"',
    'time="2026-12-16T10:00:02Z" level=warning msg="slow Error"',
  ]);
});

const mount = () => renderPage(<LogsPage />, { appData: false });

const live = (type: string, payload: string) =>
  act(() => shell.sendToChannel(opened.at(-1)!.channel, JSON.stringify({ type, payload })));
const payloads = () => screen.queryAllByTestId('log-payload').map((e) => e.textContent);
const stored = () => JSON.parse(localStorage.getItem('ruruv-log') ?? '{}');

async function chooseLevel(label: string) {
  fireEvent.mouseDown(within(screen.getByTestId('logs-level')).getByRole('combobox'));
  fireEvent.click(await screen.findByRole('option', { name: label }));
}

describe('logs page', () => {
  it('starts with the history, follows the stream, and filters by level', async () => {
    mount();
    await waitFor(() => expect(payloads()).toEqual(['started', 'slow Error']));
    await live('error', 'dial failed');
    await waitFor(() => expect(payloads()).toEqual(['started', 'slow Error', 'dial failed']));

    await chooseLevel('WARN');
    expect(payloads()).toEqual(['slow Error']);
    expect(stored().logFilter).toBe('warn');
    await chooseLevel('ERROR');
    expect(payloads()).toEqual(['dial failed']);
    await chooseLevel('ALL');
    expect(payloads()).toHaveLength(3);
  });

  it('marks the search in the entries and turns the order around', async () => {
    mount();
    await waitFor(() => expect(payloads()).toHaveLength(2));
    fireEvent.change(screen.getByPlaceholderText('Filter conditions'), { target: { value: 'error' } });
    expect(payloads()).toEqual(['slow Error']);
    expect(screen.getAllByTestId('log-mark').map((m) => m.textContent)).toEqual(['Error']);

    fireEvent.change(screen.getByPlaceholderText('Filter conditions'), { target: { value: '' } });
    fireEvent.click(screen.getByTestId('logs-order'));
    expect(payloads()).toEqual(['slow Error', 'started']);
    expect(stored().logOrder).toBe('desc');
  });

  it('shows Empty after Clear until new entries arrive', async () => {
    mount();
    await waitFor(() => expect(payloads()).toHaveLength(2));
    fireEvent.click(screen.getByTestId('logs-clear'));
    await waitFor(() => expect(screen.getByText('Empty')).toBeTruthy());
    await live('info', 'fresh');
    await waitFor(() => expect(payloads()).toEqual(['fresh']));
  });

  it('pauses by closing the stream and keeps the entries; resuming appends to them', async () => {
    mount();
    await waitFor(() => expect(payloads()).toHaveLength(2));
    fireEvent.click(screen.getByTestId('logs-pause'));
    await waitFor(() => expect(callsOf('plugin:mihomo|ws_disconnect').length > 0).toBe(true));
    expect(payloads()).toEqual(['started', 'slow Error']);
    expect(stored().enable).toBe(false);

    fireEvent.click(screen.getByTestId('logs-pause'));
    await waitFor(() => expect(opened).toHaveLength(2));
    await live('info', 'after resume');
    await waitFor(() => expect(payloads()).toEqual(['started', 'slow Error', 'after resume']));
  });
});
