import DnsOutlined from '@mui/icons-material/DnsOutlined';
import ForkRightOutlined from '@mui/icons-material/ForkRightOutlined';
import HomeOutlined from '@mui/icons-material/HomeOutlined';
import LanguageOutlined from '@mui/icons-material/LanguageOutlined';
import LockOpenOutlined from '@mui/icons-material/LockOpenOutlined';
import PersonOutlineOutlined from '@mui/icons-material/PersonOutlineOutlined';
import SettingsOutlined from '@mui/icons-material/SettingsOutlined';
import SubjectOutlined from '@mui/icons-material/SubjectOutlined';
import WifiOutlined from '@mui/icons-material/WifiOutlined';
import type { SvgIconComponent } from '@mui/icons-material';
import { type ComponentType, lazy } from 'react';

export interface RouteEntry {
  path: string;
  label: string;
  glyph: SvgIconComponent;
  // Top to bottom; none keeps the outlined icon in both styles.
  gradient?: string[];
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

// The module of the page at `pathname`, started now; nothing for a path no page has.
export function preloadPage(pathname: string, modules = pageModules): Promise<unknown> | undefined {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
  return modules[path]?.().catch(() => undefined);
}

const HomePage = lazy(pageModules['/']);
const ProfilesPage = lazy(pageModules['/profile']);
const SettingsPage = lazy(pageModules['/settings']);
const ProxiesPage = lazy(pageModules['/proxies']);
const ConnectionsPage = lazy(pageModules['/connections']);
const RulesPage = lazy(pageModules['/rules']);
const LogsPage = lazy(pageModules['/logs']);
const UnlockTestPage = lazy(pageModules['/unlock']);
const AccountPage = lazy(pageModules['/account']);

export const routeEntries: RouteEntry[] = [
  { path: '/', label: 'home', glyph: HomeOutlined, gradient: ['#FA80BC', '#CC7AFB', '#9581FF'], page: HomePage },
  { path: '/proxies', label: 'proxies', glyph: WifiOutlined, gradient: ['#21B2CB', '#3EC5D2'], page: ProxiesPage },
  { path: '/profile', label: 'profiles', glyph: DnsOutlined, gradient: ['#6038CB', '#704ADC'], page: ProfilesPage },
  {
    path: '/connections',
    label: 'connections',
    glyph: LanguageOutlined,
    gradient: ['#009038', '#1CA350'],
    page: ConnectionsPage,
  },
  { path: '/rules', label: 'rules', glyph: ForkRightOutlined, gradient: ['#FB4293', '#F957A1'], page: RulesPage },
  { path: '/logs', label: 'logs', glyph: SubjectOutlined, gradient: ['#E96038', '#E1451D'], page: LogsPage },
  { path: '/unlock', label: 'unlock', glyph: LockOpenOutlined, gradient: ['#FFA800', '#FFAC4B'], page: UnlockTestPage },
  { path: '/settings', label: 'settings', glyph: SettingsOutlined, gradient: ['#56718E', '#4B6683'], page: SettingsPage },
  { path: '/account', label: 'account', glyph: PersonOutlineOutlined, page: AccountPage },
];

export const defaultMenuOrder = routeEntries.map((r) => r.path);

export const labelKey = (r: RouteEntry) => `layout.components.navigation.tabs.${r.label}`;
