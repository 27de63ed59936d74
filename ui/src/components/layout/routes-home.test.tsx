// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { Suspense } from 'react';
import { afterEach, expect, it, vi } from 'vitest';

const loaded = vi.hoisted(() => [] as string[]);
const idle = vi.hoisted(() => [] as (() => void)[]);
vi.mock('../../utils/idle', () => ({ whenIdle: (fn: () => void) => (idle.push(fn), () => {}) }));
vi.mock('../../theme/lazy-themed', async (original) => ({
  ...(await original<typeof import('../../theme/lazy-themed')>()),
  loadMuiScope: async () => void loaded.push('theme'),
}));
vi.mock('../../pages/home/HomePage', () => {
  loaded.push('home');
  return { default: () => <p>home page</p> };
});
vi.mock('../../pages/proxies/ProxiesPage', () => {
  loaded.push('proxies');
  return { default: () => null };
});

import { routeEntries } from './routes';

afterEach(cleanup);

it('the home page, once shown, loads the proxies page and its theme in the next quiet moment', async () => {
  const Home = routeEntries.find((r) => r.path === '/')!.page;
  render(
    <Suspense fallback={null}>
      <Home />
    </Suspense>,
  );
  await screen.findByText('home page');
  // The shown page's effects may run after its text is in the document.
  await waitFor(() => expect(idle).toHaveLength(1));
  expect(loaded).toEqual(['home']);
  act(() => idle[0]());
  // The loads are started, not awaited, by the quiet moment's task.
  await waitFor(() => expect(loaded.sort()).toEqual(['home', 'proxies', 'theme']));
});
