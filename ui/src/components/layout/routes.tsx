import { type ComponentType, lazy, useEffect } from 'react';

import { lazyThemed, loadMuiScope } from '../../theme/lazy-themed';
import { whenIdle } from '../../utils/idle';
import { type NavEntry, navEntries } from './nav-entries';

export interface RouteEntry extends NavEntry {
  page: ComponentType;
}

// Each page's module, by path. The page the window opens on starts loading with the
// application itself (`preloadPage`); the others load when first visited.
export const pageModules: Record<string, () => Promise<{ default: ComponentType }>> = {
  '/': () => import('../../pages/home/HomePage'),
  '/proxies': () => import('../../pages/proxies/ProxiesPage'),
  '/profile': () => import('../../pages/profiles/ProfilesPage'),
  '/connections': () => import('../../pages/connections/ConnectionsPage'),
  '/rules': () => import('../../pages/rules/RulesPage'),
  '/logs': () => import('../../pages/logs/LogsPage'),
  '/unlock': () => import('../../pages/unlock/UnlockTestPage'),
  '/settings': () => import('../../pages/settings/SettingsPage'),
  '/account': () => import('../../pages/account/AccountPage'),
};

// The module of the page at `pathname`, started now; nothing for a path no page has. The
// pages but the first use the component library, whose theme loads beside them.
export function preloadPage(pathname: string, modules = pageModules): Promise<unknown> | undefined {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
  const load = modules[path];
  if (!load) return undefined;
  return Promise.all([load(), path === '/' ? undefined : loadMuiScope()]).then(
    ([page]) => page,
    () => undefined,
  );
}

const HomeModule = lazy(pageModules['/']);
const ProfilesPage = lazyThemed(pageModules['/profile']);
const SettingsPage = lazyThemed(pageModules['/settings']);
const ProxiesPage = lazyThemed(pageModules['/proxies']);
const ConnectionsPage = lazyThemed(pageModules['/connections']);
const RulesPage = lazyThemed(pageModules['/rules']);
const LogsPage = lazyThemed(pageModules['/logs']);
const UnlockTestPage = lazyThemed(pageModules['/unlock']);
const AccountPage = lazyThemed(pageModules['/account']);

// The proxies page is where the home page's links and most clicks lead: its module loads in
// the first quiet moment after the home page started, so a click finds it ready rather than
// waiting on the server while the home page's data comes in.
function HomePage() {
  useEffect(() => whenIdle(() => void preloadPage('/proxies'), 1000), []);
  return <HomeModule />;
}

const pages: Record<string, ComponentType> = {
  '/': HomePage,
  '/proxies': ProxiesPage,
  '/profile': ProfilesPage,
  '/connections': ConnectionsPage,
  '/rules': RulesPage,
  '/logs': LogsPage,
  '/unlock': UnlockTestPage,
  '/settings': SettingsPage,
  '/account': AccountPage,
};

export const routeEntries: RouteEntry[] = navEntries.map((e) => ({ ...e, page: pages[e.path] }));
