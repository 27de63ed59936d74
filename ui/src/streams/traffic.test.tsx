// @vitest-environment jsdom
import { notifyManager, QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import * as shell from '../test/fake-shell';
import { CoreStream } from '../services/cmds';
import { openStreamCount, resetStreamCacheForTest } from './subscription';
import { DuplicateFilter, readTraffic, trafficKey, useTrafficData } from './traffic';

let nextId = 1;
const opened: { id: number; channel: number }[] = [];

function Speed({ name }: { name: string }) {
  const { response } = useTrafficData();
  return <span data-testid={name}>{`${response.data.up}/${response.data.down}`}</span>;
}

function Totals() {
  const { response } = useTrafficData();
  return <span data-testid="totals">{`${response.data.upTotal ?? 'unknown'}/${response.data.downTotal ?? 'unknown'}`}</span>;
}

function mount(ui: React.ReactNode) {
  const client = new QueryClient();
  const view = render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);
  return { ...view, client };
}

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

async function send(up: number, down = 0) {
  const { channel } = opened[opened.length - 1];
  act(() => shell.sendToChannel(channel, JSON.stringify({ up, down, upTotal: up, downTotal: down })));
  await flush();
}

// The cache's own scheduler holds the real timer; tell observers at once instead.
notifyManager.setScheduler((cb) => cb());

beforeEach(() => {
  vi.useFakeTimers();
  shell.resetShell();
  resetStreamCacheForTest();
  CoreStream.instances.clear();
  opened.length = 0;
  shell.commands.set('plugin:mihomo|ws_traffic', (args) => {
    const id = nextId++;
    opened.push({ id, channel: (args.onMessage as { id: number }).id });
    return id;
  });
  shell.commands.set('plugin:mihomo|ws_disconnect', () => null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const disconnects = () => shell.calls.filter((c) => c.cmd === 'plugin:mihomo|ws_disconnect').length;

describe('traffic stream', () => {
  it('two users share one stream; it closes when the last one leaves', async () => {
    const view = mount(
      <>
        <Speed name="a" />
        <Speed name="b" />
      </>,
    );
    await flush();
    expect(opened).toHaveLength(1);
    await send(5, 6);
    expect(view.getByTestId('a').textContent).toBe('5/6');
    expect(view.getByTestId('b').textContent).toBe('5/6');

    view.rerender(
      <QueryClientProvider client={view.client}>
        <Speed name="a" />
      </QueryClientProvider>,
    );
    await flush();
    view.unmount();
    await flush();
    expect(openStreamCount()).toBe(0);
    expect(disconnects()).toBe(1);
  });

  it('shows the first value at once, the last of a burst when the window ends, never the middle one', async () => {
    const view = mount(<Speed name="a" />);
    await flush();
    const seen: string[] = [];
    const observer = new MutationObserver(() => seen.push(view.getByTestId('a').textContent!));
    observer.observe(view.getByTestId('a'), { childList: true, characterData: true, subtree: true });
    await send(1);
    await act(async () => vi.advanceTimersByTimeAsync(80));
    await send(2);
    await act(async () => vi.advanceTimersByTimeAsync(80));
    await send(3);
    await act(async () => vi.advanceTimersByTimeAsync(40));
    await flush();
    observer.disconnect();
    expect(seen).toEqual(['1/0', '3/0']);
    // After the window, the next value goes straight through.
    await send(4);
    expect(view.getByTestId('a').textContent).toBe('4/0');
  });

  it('reopens one second after a broken stream and keeps the last value meanwhile', async () => {
    const view = mount(<Speed name="a" />);
    await flush();
    await send(9);
    act(() => shell.sendToChannel(opened[0].channel, 'Websocket error: reset by peer'));
    await flush();
    expect(disconnects()).toBe(1);
    expect(view.getByTestId('a').textContent).toBe('9/0');
    await act(async () => vi.advanceTimersByTimeAsync(999));
    expect(opened).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(opened).toHaveLength(2);
    await act(async () => vi.advanceTimersByTimeAsync(300));
    await send(10);
    expect(view.getByTestId('a').textContent).toBe('10/0');
  });

  it('retries a failed open every second while someone still listens', async () => {
    shell.commands.set('plugin:mihomo|ws_traffic', () => {
      throw { code: 'CORE_NOT_RUNNING', detail: 'down' };
    });
    const view = mount(<Speed name="a" />);
    await flush();
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    const attempts = () => shell.calls.filter((c) => c.cmd === 'plugin:mihomo|ws_traffic').length;
    expect(attempts()).toBe(3);
    view.unmount();
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(attempts()).toBe(3);
  });

  it('a frame with only the rates leaves the totals unknown, and keeps them once sent', async () => {
    const view = mount(
      <>
        <Speed name="a" />
        <Totals />
      </>,
    );
    await flush();
    expect(view.getByTestId('totals').textContent).toBe('unknown/unknown');
    act(() => shell.sendToChannel(opened[0].channel, '{"up":3,"down":4}'));
    await flush();
    expect(view.getByTestId('a').textContent).toBe('3/4');
    expect(view.getByTestId('totals').textContent).toBe('unknown/unknown');
    await act(async () => vi.advanceTimersByTimeAsync(300));
    act(() => shell.sendToChannel(opened[0].channel, '{"up":5,"down":6,"upTotal":70,"downTotal":80}'));
    await flush();
    expect(view.getByTestId('totals').textContent).toBe('70/80');
  });

  it('a user that mounts later shows the last value at once', async () => {
    const first = mount(<Speed name="a" />);
    await flush();
    await send(7, 8);
    const second = mount(<Speed name="late" />);
    expect(second.getByTestId('late').textContent).toBe('7/8');
    first.unmount();
    second.unmount();
  });
});

describe('duplicate frames', () => {
  it('drops the same value within 50 ms and accepts it again later', () => {
    const f = new DuplicateFilter();
    expect(f.accept('1:2:3:4', 1000)).toBe(true);
    expect(f.accept('1:2:3:4', 1050)).toBe(false);
    expect(f.accept('1:2:3:4', 1110)).toBe(true);
    expect(f.accept('5:2:3:4', 1111)).toBe(true);
  });
});

describe('reading traffic frames', () => {
  it.each([
    ['rates only', { up: 1, down: 2 }, { up: 1, down: 2 }],
    ['rates and totals', { up: 1, down: 2, upTotal: 3, downTotal: 4 }, { up: 1, down: 2, upTotal: 3, downTotal: 4 }],
    ['a total that is no number is unknown', { up: 1, down: 2, upTotal: null, downTotal: '4' }, { up: 1, down: 2 }],
    ['unknown keys are ignored', { up: 0, down: 0, extra: 1 }, { up: 0, down: 0 }],
    ['no rates: no frame', { upTotal: 3, downTotal: 4 }, undefined],
    ['a rate that is no number: no frame', { up: 'x', down: 2 }, undefined],
    ['not an object', 5, undefined],
    ['null', null, undefined],
  ])('%s', (_, raw, expected) => expect(readTraffic(raw)).toEqual(expected));

  it('a missing total differs from a total of 0 in the duplicate key', () => {
    expect(trafficKey({ up: 1, down: 2 })).not.toBe(trafficKey({ up: 1, down: 2, upTotal: 0, downTotal: 0 }));
    expect(trafficKey({ up: 1, down: 2 })).not.toContain('undefined');
  });
});
