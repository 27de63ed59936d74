// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { callsOf, renderPage, setUpPageTests } from '../../test/page';
import { forgetSearchesForTest } from '../../components/base/search-memory';
import { CoreStream } from '../../services/cmds';
import { ConnectionsStore, type CoreConnection, setConnectionsStoreForTest } from '../../streams/connections';
import { resetStreamCacheForTest } from '../../streams/subscription';
import ConnectionsPage from './ConnectionsPage';
import { rowCss } from './ConnectionTable';
import { readTableSettings, visibleColumns } from './logic';

setUpPageTests();

// jsdom lays nothing out: a 600 px viewport whose rows measure 50 px.
const saved = (['clientHeight', 'offsetHeight'] as const).map(
  (p) => [p, Object.getOwnPropertyDescriptor(HTMLElement.prototype, p)] as const,
);
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 50 });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterAll(() => saved.forEach(([p, d]) => d && Object.defineProperty(HTMLElement.prototype, p, d)));

let channel: number | undefined;
let trafficChannel: number | undefined;
let closeGate: Promise<void> | undefined;

beforeEach(() => {
  resetStreamCacheForTest();
  forgetSearchesForTest();
  CoreStream.instances.clear();
  localStorage.clear();
  // Every snapshot merges at once: the store's clock moves a second per read.
  let clock = 0;
  setConnectionsStoreForTest(new ConnectionsStore({ now: () => (clock += 1000) }));
  channel = undefined;
  closeGate = undefined;
  let id = 1;
  shell.commands.set('plugin:mihomo|ws_connections', (args) => {
    channel = (args.onMessage as { id: number }).id;
    return id++;
  });
  trafficChannel = undefined;
  shell.commands.set('plugin:mihomo|ws_traffic', (args) => {
    trafficChannel = (args.onMessage as { id: number }).id;
    return id++;
  });
  shell.commands.set('plugin:mihomo|ws_disconnect', () => null);
  shell.commands.set('plugin:mihomo|close_connection', () => closeGate ?? null);
  shell.commands.set('plugin:mihomo|close_all_connections', () => null);
});
afterEach(() => setConnectionsStoreForTest(null));

const conn = (id: string, process: string, upload = 0, start = '2026-12-17T10:00:00Z'): CoreConnection => ({
  id,
  upload,
  download: 0,
  start,
  metadata: { host: `${id}.example`, destinationPort: '443', network: 'tcp', type: 'HTTP', process },
  chains: ['DIRECT'],
  rule: 'Match',
});

async function frame(connections: CoreConnection[], totals = { uploadTotal: 0, downloadTotal: 0 }) {
  await waitFor(() => expect(channel).toBeDefined());
  act(() => shell.sendToChannel(channel!, JSON.stringify({ ...totals, connections })));
  // The store merges in a task of its own.
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

const mount = () => renderPage(<ConnectionsPage />, { appData: false });

const rowIds = (testId = 'connection-row') => screen.queryAllByTestId(testId).map((r) => r.dataset.id);
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText('Filter conditions'), { target: { value: text } });

describe('connections page', () => {
  it('shows live rows, keeps the closed ones, and finds a process in both tabs across a tab switch', async () => {
    mount();
    await frame([conn('a', 'firefox'), conn('b', 'curl'), conn('c', 'firefox')]);
    await waitFor(() => expect(rowIds()).toEqual(['a', 'b', 'c']));
    await frame([conn('b', 'curl', 4096), conn('c', 'firefox')]);
    await waitFor(() => expect(rowIds()).toEqual(['b', 'c']));
    const b = screen.getAllByTestId('connection-row').find((r) => r.dataset.id === 'b')!;
    expect(within(b).getByText('4.00 KB')).toBeTruthy();
    expect(screen.getByTestId('tab-active').textContent).toBe('Active 2');
    expect(screen.getByTestId('tab-closed').textContent).toBe('Closed 1');

    search('firefox');
    await waitFor(() => expect(rowIds()).toEqual(['c']));
    fireEvent.click(screen.getByTestId('tab-closed'));
    await waitFor(() => expect(rowIds()).toEqual(['a']));
    expect((screen.getByPlaceholderText('Filter conditions') as HTMLInputElement).value).toBe('firefox');
  });

  it('sorts by a column header: ascending, descending, then the stream order again', async () => {
    mount();
    await frame([conn('a', 'x', 300), conn('b', 'y', 100), conn('c', 'z', 200)]);
    await waitFor(() => expect(rowIds()).toEqual(['a', 'b', 'c']));
    const header = () => screen.getAllByTestId('column-header').find((h) => h.dataset.col === 'upload')!;
    // Each row's cells show its own connection once the rows change places.
    const hosts = () => screen.getAllByTestId('connection-row').map((r) => r.querySelector('[data-col="host"]')?.textContent);
    fireEvent.click(header());
    expect(rowIds()).toEqual(['b', 'c', 'a']);
    expect(hosts()).toEqual(['b.example:443', 'c.example:443', 'a.example:443']);
    expect(header().textContent).toBe('Uploaded▲');
    fireEvent.click(header());
    expect(rowIds()).toEqual(['a', 'c', 'b']);
    expect(header().textContent).toBe('Uploaded▼');
    fireEvent.click(header());
    expect(rowIds()).toEqual(['a', 'b', 'c']);
  });

  it('empties the closed list with Clear, which survives leaving the page', async () => {
    const view = mount();
    await frame([conn('a', 'x'), conn('b', 'y')]);
    await frame([]);
    fireEvent.click(screen.getByTestId('tab-closed'));
    await waitFor(() => expect(rowIds()).toEqual(['a', 'b']));
    view.unmount();

    mount();
    fireEvent.click(screen.getByTestId('tab-closed'));
    expect(rowIds()).toEqual(['a', 'b']);
    fireEvent.click(screen.getByTestId('clear-closed'));
    await waitFor(() => expect(rowIds()).toEqual([]));
    expect(screen.getByText('Empty')).toBeTruthy();
    expect(screen.queryByTestId('clear-closed')).toBeNull();
  });

  it('closes one connection once per click, and all through the core', async () => {
    localStorage.setItem('connections-setting', JSON.stringify({ layout: 'list' }));
    let open!: () => void;
    closeGate = new Promise<void>((r) => (open = r));
    mount();
    await frame([conn('a', 'x'), conn('b', 'y')]);
    await waitFor(() => expect(rowIds('connection-card')).toHaveLength(2));
    const card = screen.getAllByTestId('connection-card').find((c) => c.dataset.id === 'b')!;
    fireEvent.click(within(card).getByTestId('connection-close'));
    fireEvent.click(within(card).getByTestId('connection-close'));
    await waitFor(() => expect(callsOf('plugin:mihomo|close_connection')).toHaveLength(1));
    open();
    expect(callsOf('plugin:mihomo|close_connection')).toEqual([{ connectionId: 'b' }]);

    fireEvent.click(screen.getByTestId('close-all'));
    await waitFor(() => expect(callsOf('plugin:mihomo|close_all_connections')).toHaveLength(1));
  });

  it('keeps a failed close quiet and the row listed', async () => {
    shell.commands.set('plugin:mihomo|close_connection', () => Promise.reject(new Error('core gone')));
    mount();
    await frame([conn('a', 'x')]);
    fireEvent.click(await screen.findByTestId('connection-row'));
    fireEvent.click(screen.getByTestId('detail-close-connection'));
    await waitFor(() => expect(callsOf('plugin:mihomo|close_connection')).toHaveLength(1));
    expect(screen.queryByTestId('connection-detail')).toBeNull();
    expect(rowIds()).toEqual(['a']);
  });

  it('shows the detail as it was at the click, and a second click does not replace it', async () => {
    mount();
    await frame([conn('a', 'x', 10), conn('b', 'y')]);
    fireEvent.click(screen.getAllByTestId('connection-row')[0]);
    const detail = screen.getByTestId('connection-detail');
    expect(detail.dataset.id).toBe('a');
    expect(detail.textContent).toContain('Host: a.example:443');
    expect(detail.textContent).toContain('Uploaded: 10.0 B');
    await frame([conn('a', 'x', 5000), conn('b', 'y')]);
    fireEvent.click(screen.getAllByTestId('connection-row')[1]);
    expect(screen.getByTestId('connection-detail').dataset.id).toBe('a');
    expect(screen.getByTestId('connection-detail').textContent).toContain('Uploaded: 10.0 B');
    fireEvent.click(screen.getByTestId('tab-closed'));
    expect(screen.queryByTestId('connection-detail')).toBeNull();
  });

  it('keeps the last visible column in the column manager and saves what it hides', async () => {
    mount();
    await frame([conn('a', 'x')]);
    fireEvent.click(await screen.findByTestId('columns-button'));
    const boxes = () => within(screen.getByTestId('column-manager')).getAllByRole('checkbox') as HTMLInputElement[];
    for (const box of boxes().slice(0, 11)) fireEvent.click(box);
    expect(boxes()[11].checked).toBe(true);
    expect(boxes()[11].disabled).toBe(true);
    expect(screen.getAllByTestId('column-header').map((h) => h.dataset.col)).toEqual(['type']);
    expect(Object.keys(JSON.parse(localStorage.getItem('connection-table-visibility')!))).toHaveLength(11);

    fireEvent.click(screen.getByTestId('columns-reset'));
    expect(screen.getAllByTestId('column-header')).toHaveLength(12);
    expect(localStorage.getItem('connection-table-visibility')).toBeNull();
    expect(JSON.parse(localStorage.getItem('connection-table-order')!)).toHaveLength(12);
  });

  it('switches and remembers the layout', async () => {
    mount();
    await frame([conn('a', 'x')]);
    await waitFor(() => expect(rowIds()).toEqual(['a']));
    fireEvent.click(screen.getByTestId('layout-toggle'));
    expect(rowIds('connection-card')).toEqual(['a']);
    expect(JSON.parse(localStorage.getItem('connections-setting')!)).toEqual({ layout: 'list' });
  });

  it('shows the traffic totals from their own stream beside the list', async () => {
    mount();
    await frame([conn('a', 'x')]);
    await waitFor(() => expect(trafficChannel).toBeDefined());
    act(() =>
      shell.sendToChannel(trafficChannel!, JSON.stringify({ up: 1, down: 2, upTotal: 2048, downTotal: 3 * 1024 * 1024 })),
    );
    await waitFor(() => expect(screen.getByTestId('total-download').textContent).toBe('Downloaded: 3.00MB'));
    expect(screen.getByTestId('total-upload').textContent).toBe('Uploaded: 2.00KB');
    expect(rowIds()).toEqual(['a']);
  });

  it('with a core that sends only rates, shows the connection list totals, and a dash before the list came', async () => {
    mount();
    await waitFor(() => expect(trafficChannel).toBeDefined());
    act(() => shell.sendToChannel(trafficChannel!, JSON.stringify({ up: 1, down: 2 })));
    await waitFor(() => expect(screen.getByTestId('total-download').textContent).toBe('Downloaded: -'));
    expect(screen.getByTestId('total-upload').textContent).toBe('Uploaded: -');
    await frame([conn('a', 'x')], { uploadTotal: 2048, downloadTotal: 5 * 1024 * 1024 });
    await waitFor(() => expect(screen.getByTestId('total-download').textContent).toBe('Downloaded: 5.00MB'));
    expect(screen.getByTestId('total-upload').textContent).toBe('Uploaded: 2.00KB');
  });

  it('places each cell by its column: one after another at their widths, also after a resize', async () => {
    mount();
    await frame([conn('a', 'x')]);
    await waitFor(() => expect(rowIds()).toEqual(['a']));
    const sheet = () => [...document.querySelectorAll('style')].map((s) => s.textContent).join('\n');
    expect(sheet()).toContain('.tw-cc-host{left:0px;width:180px;text-align:left}');
    expect(sheet()).toContain('.tw-cc-download{left:180px;width:76px;text-align:right}');

    const handle = screen.getAllByTestId('column-resize').find((h) => h.dataset.col === 'host')!;
    fireEvent.pointerDown(handle, { clientX: 100, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 140, pointerId: 1 });
    fireEvent.pointerUp(handle, { pointerId: 1 });
    await waitFor(() => expect(sheet()).toContain('.tw-cc-host{left:0px;width:220px;text-align:left}'));
    expect(sheet()).toContain('.tw-cc-download{left:220px;width:76px;text-align:right}');
    expect(JSON.parse(localStorage.getItem('connection-table-widths')!)).toEqual({ host: 220 });
  });
});

describe('wide table', () => {
  const width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');
  let viewWidth = 300;
  beforeAll(() => Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => viewWidth }));
  afterAll(() => width && Object.defineProperty(HTMLElement.prototype, 'clientWidth', width));
  afterEach(() => {
    viewWidth = 300;
    vi.unstubAllGlobals();
  });

  it('gives rows cells only for the columns in view, and follows a sideways scroll', async () => {
    mount();
    await frame([conn('a', 'x')]);
    await waitFor(() => expect(rowIds()).toEqual(['a']));
    const cells = () =>
      [...screen.getByTestId('connection-row').querySelectorAll<HTMLElement>('[data-col]')].map((c) => c.dataset.col);
    // 300 px in view and 200 px either side: up to 500 px.
    expect(cells()).toEqual(['host', 'download', 'upload', 'dlSpeed', 'ulSpeed', 'chains']);
    expect(screen.getAllByTestId('column-header')).toHaveLength(12);

    const table = screen.getByTestId('connection-table');
    table.scrollLeft = 1400;
    fireEvent.scroll(table);
    await waitFor(() => expect(cells()).toEqual(['time', 'source', 'remoteDestination', 'type']));
  });

  it('keeps the columns on a scroll down and widens them when the view grows', async () => {
    const observers: ((entries: []) => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: (entries: []) => void) {
          observers.push(cb);
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    mount();
    await frame([conn('a', 'x'), conn('b', 'y')]);
    await waitFor(() => expect(rowIds()).toEqual(['a', 'b']));
    const cells = () =>
      [...screen.getAllByTestId('connection-row')[1].querySelectorAll<HTMLElement>('[data-col]')].map((c) => c.dataset.col);
    const first = ['host', 'download', 'upload', 'dlSpeed', 'ulSpeed', 'chains'];
    expect(cells()).toEqual(first);
    // A scroll down leaves the columns as they were.
    const table = screen.getByTestId('connection-table');
    table.scrollTop = 30;
    fireEvent.scroll(table);
    expect(cells()).toEqual(first);

    viewWidth = 3000;
    act(() => observers.forEach((cb) => cb([])));
    await waitFor(() => expect(cells()).toHaveLength(12));
  });
});

describe('row stylesheet', () => {
  it('leaves hidden columns out and follows a changed order', () => {
    localStorage.setItem('connection-table-order', JSON.stringify(['type', 'host', 'download']));
    localStorage.setItem('connection-table-visibility', JSON.stringify({ host: false }));
    localStorage.setItem('connection-table-widths', JSON.stringify({ type: 90 }));
    const css = rowCss(visibleColumns(readTableSettings()), { divider: '#ddd', hover: '#eee' });
    const places = [...css.matchAll(/\.tw-cc-(\w+)\{left:(\d+)px;width:(\d+)px/g)].map((m) => [m[1], +m[2], +m[3]]);
    expect(places.slice(0, 3)).toEqual([
      ['type', 0, 90],
      ['download', 90, 76],
      ['upload', 166, 76],
    ]);
    expect(places.map((p) => p[0])).not.toContain('host');
    // No two cells overlap and none leaves a gap.
    for (let i = 1; i < places.length; i++)
      expect(places[i][1]).toBe((places[i - 1][1] as number) + (places[i - 1][2] as number));
  });
});
