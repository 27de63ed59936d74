// What the page tests share: English texts from disk, a fresh fake shell and notice list
// for every test, and the providers a page runs inside.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { cleanup, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';

import { AppDataProvider } from '../providers/app-data';
import { AppStoreProvider } from '../providers/app-store';
import { changeLanguage } from '../services/i18n';
import { getNotices, resetNoticesForTest } from '../services/notice';
import * as shell from './fake-shell';
import { useDiskLocales } from './locales';

// Call at the top of a page test file, before its own hooks.
export function setUpPageTests() {
  beforeAll(async () => {
    useDiskLocales();
    await changeLanguage('en');
  });
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.resetShell();
    resetNoticesForTest();
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });
}

export const callsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

export const noticeKeys = () =>
  getNotices().map((n) => (n.content.kind === 'key' ? String(n.content.params?.prefixKey ?? n.content.key) : ''));

// `appData`: the app's shared data queries; `router`: a memory router, inside the data
// providers or around them.
export function renderPage(
  ui: ReactNode,
  { appData = true, router = 'none' }: { appData?: boolean; router?: 'none' | 'inside' | 'outside' } = {},
) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const routed = router === 'inside' ? <MemoryRouter>{ui}</MemoryRouter> : ui;
  const store = <AppStoreProvider>{appData ? <AppDataProvider>{routed}</AppDataProvider> : routed}</AppStoreProvider>;
  return render(
    <QueryClientProvider client={client}>
      {router === 'outside' ? <MemoryRouter>{store}</MemoryRouter> : store}
    </QueryClientProvider>,
  );
}
