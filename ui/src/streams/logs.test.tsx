// @vitest-environment jsdom
import { notifyManager, QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import * as shell from '../test/fake-shell';
import { CoreStream } from '../services/cmds';
import { filterHistory, resetLogStoreForTest, setLogSettings, useRuruvLogData } from './logs';
import { resetStreamCacheForTest } from './subscription';

notifyManager.setScheduler((cb) => cb());

const HISTORY = [
  'time="2026-12-16T10:00:00Z" level=debug msg="dialing"',
  'time="2026-12-16T10:00:01Z" level=info msg="started"',
  'time="2026-12-16T10:00:02Z" level=warning msg="slow"',
];

let opened: { level: unknown; channel: number }[];
let api: ReturnType<typeof useRuruvLogData>;

function Logs() {
  api = useRuruvLogData();
  return <span data-testid="logs">{api.response.data.map((e) => `${e.type}:${e.payload}`).join('|')}</span>;
}

function mount() {
  return render(
    <QueryClientProvider client={new QueryClient()}>
      <Logs />
    </QueryClientProvider>,
  );
}

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const live = (type: string, payload: string) =>
  act(() => shell.sendToChannel(opened.at(-1)!.channel, JSON.stringify({ type, payload })));
const shown = (view: ReturnType<typeof render>) => view.getByTestId('logs').textContent;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  shell.resetShell();
  resetStreamCacheForTest();
  resetLogStoreForTest();
  CoreStream.instances.clear();
  opened = [];
  let id = 1;
  shell.commands.set('plugin:mihomo|ws_logs', (args) => {
    opened.push({ level: args.level, channel: (args.onMessage as { id: number }).id });
    return id++;
  });
  shell.commands.set('plugin:mihomo|ws_disconnect', () => null);
  shell.commands.set('get_ruruv_logs', () => HISTORY);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('log store', () => {
  it('shows the history at the level, then live entries in one 50 ms batch with one time', async () => {
    const view = mount();
    await flush();
    expect(opened.map((o) => o.level)).toEqual(['INFO']);
    expect(shown(view)).toBe('info:started|warning:slow');
    live('info', 'a');
    live('debug', 'hidden');
    live('error', 'b');
    expect(shown(view)).toBe('info:started|warning:slow');
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(shown(view)).toBe('info:started|warning:slow|info:a|error:b');
    const [a, b] = api.response.data.slice(-2);
    expect(a.time).toMatch(/^\d\d-\d\d \d\d:\d\d:\d\d$/);
    expect(b.time).toBe(a.time);
  });

  it('a new level empties the list, reloads the history with all types and reopens the stream at that level', async () => {
    const view = mount();
    await flush();
    live('info', 'a');
    await act(async () => vi.advanceTimersByTimeAsync(50));
    act(() => setLogSettings({ logLevel: 'DEBUG' }));
    await flush();
    expect(opened.map((o) => o.level)).toEqual(['INFO', 'DEBUG']);
    expect(shown(view)).toBe('debug:dialing|info:started|warning:slow');
    expect(JSON.parse(localStorage.getItem('ruruv-log')!)).toMatchObject({ logLevel: 'DEBUG', enable: true });
  });

  it('keeps only the last 1000 entries of a flood within one batch', async () => {
    shell.commands.set('get_ruruv_logs', () => []);
    mount();
    await flush();
    for (let i = 0; i < 1500; i++) live('info', String(i));
    await act(async () => vi.advanceTimersByTimeAsync(50));
    const data = api.response.data;
    expect(data).toHaveLength(1000);
    expect(data[0].payload).toBe('500');
    expect(data[999].payload).toBe('1499');
  });

  it('clearing keeps the stream; a full refresh reloads the history; a broken stream reopens', async () => {
    const view = mount();
    await flush();
    act(() => api.refreshGetRuruvLog(true));
    expect(shown(view)).toBe('');
    expect(opened).toHaveLength(1);
    act(() => api.refreshGetRuruvLog());
    await flush();
    expect(opened).toHaveLength(2);
    expect(shown(view)).toBe('info:started|warning:slow');
    act(() => shell.sendToChannel(opened[1].channel, 'Websocket error: closed'));
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(opened).toHaveLength(3);
    expect(shown(view)).toBe('info:started|warning:slow');
  });

  it('a store switched off by its setting opens nothing', async () => {
    setLogSettings({ enable: false });
    mount();
    await flush();
    expect(opened).toHaveLength(0);
  });
});

describe('history filter', () => {
  const entries = ['debug', 'info', 'warning', 'error', 'trace'].map((type) => ({ type, payload: type, time: '' }));
  it.each([
    ['DEBUG', ['debug', 'info', 'warning', 'error', 'trace']],
    ['INFO', ['info', 'warning', 'error']],
    ['warning', ['warning', 'error']],
    ['ERROR', ['error']],
    ['SILENT', []],
    ['VERBOSE', ['debug', 'info', 'warning', 'error', 'trace']],
  ])('%s keeps %j', (level, types) => {
    expect(filterHistory(entries, level).map((e) => e.type)).toEqual(types);
  });
});
