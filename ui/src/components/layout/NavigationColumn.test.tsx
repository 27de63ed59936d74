// @vitest-environment jsdom
import { notifyManager, QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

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

const labels = (view: ReturnType<typeof render>) =>
  [...view.container.querySelectorAll('[data-path]')].map((e) => e.getAttribute('data-path'));

function mount() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <NavigationColumn isDark={false} isCollapsed={false} />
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
    expect(view.getByText('layout.components.navigation.menu.reorderMode')).toBeTruthy();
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
});
