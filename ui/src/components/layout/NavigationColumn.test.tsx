// @vitest-environment jsdom
import { notifyManager, QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { loadRipple } from '../base/ripple';

vi.mock('../../shell', () => import('../../test/fake-shell'));
const preloaded = vi.hoisted(() => [] as string[]);
vi.mock('./routes', async (original) => ({
  ...(await original<typeof import('./routes')>()),
  preloadPage: (path: string) => void preloaded.push(path),
}));

import * as shell from '../../test/fake-shell';
import { setPreloadedSettings } from '../../providers/settings';
import { NavigationColumn } from './NavigationColumn';

notifyManager.setScheduler((cb) => cb());
// The menu is loaded when first opened; on a loaded machine that takes past the default second.

const labels = (view: ReturnType<typeof render>) =>
  [...view.container.querySelectorAll('[data-path]')].map((e) => e.getAttribute('data-path'));

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function mount() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <NavigationColumn isDark={false} isCollapsed={false} />
        <Where />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

let saved: unknown[];
beforeEach(() => {
  shell.resetShell();
  saved = [];
  preloaded.length = 0;
  setPreloadedSettings({ menu_order: ['/logs', '/'] });
  shell.commands.set('get_pelmar_config', () => ({ menu_order: ['/logs', '/'] }));
  shell.commands.set('patch_pelmar_config', (a) => {
    saved.push(a.payload);
    return null;
  });
});
afterEach(() => {
  cleanup();
  setPreloadedSettings(undefined);
});

async function openMenuItem(view: ReturnType<typeof render>, text: string) {
  fireEvent.contextMenu(view.getByTestId('nav-menu'), { clientX: 10, clientY: 10 });
  fireEvent.click(await view.findByText(text));
  await act(async () => {});
}

describe('navigation column', () => {
  it('in reorder mode Alt with an arrow moves the focused entry and saves the full order; outside it nothing moves', async () => {
    const view = mount();
    const logs = () => view.container.querySelector('[data-path="/logs"]')!;
    fireEvent.keyDown(logs(), { key: 'ArrowDown', altKey: true });
    await act(async () => {});
    expect(saved).toEqual([]);

    await openMenuItem(view, 'layout.components.navigation.menu.unlock');
    expect(await view.findByText('layout.components.navigation.menu.reorderMode')).toBeTruthy();
    fireEvent.keyDown(logs(), { key: 'ArrowDown', altKey: true });
    await act(async () => {});
    expect(labels(view).slice(0, 3)).toEqual(['/', '/logs', '/proxies']);
    expect(saved).toEqual([
      { menu_order: ['/', '/logs', '/proxies', '/profile', '/connections', '/rules', '/unlock', '/settings', '/account'] },
    ]);
    // The first entry cannot move up; an arrow without Alt is left to the list.
    fireEvent.keyDown(view.container.querySelector('[data-path="/"]')!, { key: 'ArrowUp', altKey: true });
    fireEvent.keyDown(logs(), { key: 'ArrowDown' });
    await act(async () => {});
    expect(saved).toHaveLength(1);
  });

  it("starts a page's module when the pointer reaches its entry or the entry takes focus, before any click", () => {
    const view = mount();
    expect(preloaded).toEqual([]);
    fireEvent.pointerEnter(view.container.querySelector('[data-path="/proxies"]')!);
    fireEvent.focus(view.container.querySelector('[data-path="/logs"]')!);
    expect(preloaded).toEqual(['/proxies', '/logs']);
  });

  it('an entry opens its page on a click, on Enter and on a released Space, but not for keys from inside it', () => {
    const view = mount();
    const entry = (path: string) => view.container.querySelector(`[data-path="${path}"]`)!;
    const where = () => view.getByTestId('where').textContent;
    expect(entry('/logs').getAttribute('role')).toBe('button');
    expect(entry('/logs').getAttribute('tabindex')).toBe('0');

    fireEvent.click(entry('/logs'));
    expect(where()).toBe('/logs');
    expect(entry('/logs').classList.contains('Mui-selected')).toBe(true);
    expect(entry('/logs').getAttribute('aria-current')).toBe('page');

    fireEvent.keyDown(entry('/'), { key: 'Enter' });
    expect(where()).toBe('/');
    // Space opens on release, and its press is kept from scrolling the list.
    expect(fireEvent.keyDown(entry('/proxies'), { key: ' ' })).toBe(false);
    expect(where()).toBe('/');
    fireEvent.keyUp(entry('/proxies'), { key: ' ' });
    expect(where()).toBe('/proxies');

    const label = entry('/rules').querySelector('.MuiListItemText-primary')!;
    fireEvent.keyDown(label, { key: 'Enter' });
    fireEvent.keyUp(label, { key: ' ' });
    expect(where()).toBe('/proxies');
  });

  it('a press ripples from its first press on and a release the ripple had not mounted for still ends it', async () => {
    const view = mount();
    const entry = view.container.querySelector('[data-path="/logs"]')!;
    expect(entry.querySelector('.MuiTouchRipple-root')).toBeNull();
    fireEvent.mouseDown(entry, { clientX: 5, clientY: 5 });
    fireEvent.mouseUp(entry, { clientX: 5, clientY: 5 });
    // The ripple's module arrives in its own time on a loaded machine; the render follows it.
    await act(() => loadRipple());
    await waitFor(() => expect(entry.querySelector('.MuiTouchRipple-child')).not.toBeNull());
    expect(entry.querySelector('.MuiTouchRipple-childLeaving')).not.toBeNull();
  });
});
