import { describe, expect, it, vi } from 'vitest';

import { pageModules, preloadPage, routeEntries } from './routes';

describe('loading the first page with the application', () => {
  const page = { default: () => null };
  const modules = () => ({ '/': vi.fn(async () => page), '/connections': vi.fn(async () => page) });

  it.each([
    ['/', '/'],
    ['/connections', '/connections'],
    ['/connections/', '/connections'],
    ['/connections//', '/connections'],
  ])('%s starts the module of %s and no other', async (pathname, wanted) => {
    const m = modules();
    await expect(preloadPage(pathname, m)).resolves.toBe(page);
    for (const [path, load] of Object.entries(m)) expect(load).toHaveBeenCalledTimes(path === wanted ? 1 : 0);
  });

  it('starts nothing for a path no page has, and a module that fails to load is left to the page', async () => {
    const m = modules();
    expect(preloadPage('/nowhere', m)).toBeUndefined();
    expect(preloadPage('/connections/x', m)).toBeUndefined();
    expect(Object.values(m).every((load) => load.mock.calls.length === 0)).toBe(true);
    const failing = { '/': vi.fn(() => Promise.reject(new Error('offline'))) };
    await expect(preloadPage('/', failing)).resolves.toBeUndefined();
  });

  it('every page of the menu has its module and its component', () => {
    expect(Object.keys(pageModules).sort()).toEqual(routeEntries.map((r) => r.path).sort());
    expect(routeEntries.filter((r) => !r.page).map((r) => r.path)).toEqual([]);
  });
});
