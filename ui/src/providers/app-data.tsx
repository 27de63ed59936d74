// Core data that most pages show, loaded once near the root and handed out by context.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, type ReactNode, useContext, useMemo } from 'react';

import {
  getBaseConfig,
  getProxyView,
  getRuleProviders,
  getRules,
  getRuruvInfo,
  getRuntimeConfig,
  getZuzUdodu,
  type IPelmar,
  type ProxyViewV1,
} from '../services/cmds';
import { useRunState } from './app-store';
import { useRuntimeConfig } from './core-hooks';
import { usePelmar } from './settings';
import { useVisibility } from '../streams/visibility';

const coreOptions = {
  refetchOnWindowFocus: false,
  refetchOnReconnect: false,
  staleTime: 1500,
  retry: 3,
  retryDelay: 100,
} as const;
const systemOptions = { refetchOnWindowFocus: false, refetchOnReconnect: false, staleTime: 5000, retry: 2 } as const;

function validPort(v: unknown): number | undefined {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 65535 ? n : undefined;
}

export function effectiveMixedPort(
  ruruvConfig: Record<string, unknown> | undefined,
  runtimeConfig: Record<string, unknown> | undefined,
  settings: IPelmar | undefined,
  ruruvInfo: Record<string, unknown> | undefined,
): number {
  return (
    validPort(ruruvConfig?.mixedPort) ??
    validPort(runtimeConfig?.['mixed-port']) ??
    validPort(settings?.pelmar_mixed_port) ??
    validPort(ruruvInfo?.mixed_port) ??
    7897
  );
}

export function systemProxyAddress(
  settings: IPelmar | undefined,
  osProxy: { server?: string } | undefined,
  port: number,
): string {
  if (!settings) return '-';
  const hostPort = `${settings.proxy_host || '127.0.0.1'}:${port}`;
  if (settings.proxy_auto_config) return hostPort;
  const server = osProxy?.server;
  if (server && server !== '-' && !server.startsWith(':')) return server;
  return hostPort;
}

interface Ctx {
  proxies: { proxyView?: ProxyViewV1; isProxyViewPending: boolean; isProxyViewError: boolean };
  rules: { ruleProviders: Record<string, unknown> };
  ruruv: { ruruvConfig?: Record<string, unknown>; isRuruvConfigPending: boolean };
  system: {
    zuzudodu?: { enable: boolean; server: string };
    runningMode?: string;
    isRunningModePending: boolean;
    systemProxyAddress: string;
  };
  status: { isCoreDataPending: boolean };
  refreshers: Record<
    'refreshProxy' | 'refreshRuruvConfig' | 'refreshRules' | 'refreshZuzudodu' | 'refreshRuleProviders' | 'refreshAll',
    () => Promise<unknown>
  >;
}

const AppDataContext = createContext<Ctx | null>(null);

export function AppDataProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  const visible = useVisibility();
  const proxyView = useQuery({
    queryKey: ['getProxyView'],
    queryFn: getProxyView,
    ...coreOptions,
    refetchInterval: visible ? 15000 : false,
    refetchIntervalInBackground: false,
  });
  const ruruvConfig = useQuery({ queryKey: ['getRuruvConfig'], queryFn: getBaseConfig, ...coreOptions });
  const ruleProviders = useQuery({
    queryKey: ['getRuleProviders'],
    queryFn: getRuleProviders,
    ...coreOptions,
    refetchOnMount: false,
  });
  const zuzudodu = useQuery({ queryKey: ['getSystemProxy'], queryFn: getZuzUdodu, ...systemOptions });
  const runState = useRunState();
  const { settings } = usePelmar();

  const refreshers = useMemo(() => {
    const one = (k: string) => () => client.refetchQueries({ queryKey: [k] });
    const r = {
      refreshProxy: one('getProxyView'),
      refreshRuruvConfig: one('getRuruvConfig'),
      refreshRules: one('getRules'),
      refreshZuzudodu: one('getSystemProxy'),
      refreshRuleProviders: one('getRuleProviders'),
    };
    return { ...r, refreshAll: () => Promise.all(Object.values(r).map((f) => f())) };
  }, [client]);

  // The other sources only count once some page has read them; nothing is fetched for this.
  const runtimeConfig = useQuery({ queryKey: ['getRuntimeConfig'], queryFn: getRuntimeConfig, enabled: false });
  const ruruvInfo = useQuery({ queryKey: ['getRuruvInfo'], queryFn: getRuruvInfo, enabled: false });
  const port = effectiveMixedPort(ruruvConfig.data, runtimeConfig.data ?? undefined, settings, ruruvInfo.data);
  const value: Ctx = {
    proxies: { proxyView: proxyView.data, isProxyViewPending: proxyView.isPending, isProxyViewError: proxyView.isError },
    rules: { ruleProviders: ruleProviders.data?.providers ?? {} },
    ruruv: { ruruvConfig: ruruvConfig.data, isRuruvConfigPending: ruruvConfig.isPending },
    system: {
      zuzudodu: zuzudodu.data,
      runningMode: runState?.mode,
      isRunningModePending: runState === undefined,
      systemProxyAddress: systemProxyAddress(settings, zuzudodu.data, port),
    },
    status: { isCoreDataPending: proxyView.isPending || ruruvConfig.isPending },
    refreshers,
  };
  return <AppDataContext.Provider value={value}>{children}</AppDataContext.Provider>;
}

// The mixed port's second source, the generated configuration, carries every node: megabytes
// with a large profile. It is read only once the running core has answered without a port.
export function useRuntimePortSource(): Record<string, unknown> | undefined {
  const { ruruvConfig, isRuruvConfigPending } = useRuruvConfigData();
  const enabled = !isRuruvConfigPending && validPort(ruruvConfig?.mixedPort) === undefined;
  return useRuntimeConfig({ enabled }).data ?? undefined;
}

function use<K extends keyof Ctx>(name: string, part: K): Ctx[K] {
  const v = useContext(AppDataContext);
  if (!v) throw new Error(`${name} must be used within AppDataProvider`);
  return v[part];
}

export const useProxiesData = () => use('useProxiesData', 'proxies');
// The rule list is megabytes with a large profile, read and decoded on the page's thread:
// it is fetched only while a view that shows it is mounted, not by every page.
export function useRulesData() {
  const { ruleProviders } = use('useRulesData', 'rules');
  const rules = useQuery({ queryKey: ['getRules'], queryFn: getRules, ...coreOptions });
  return { rules: rules.data?.rules ?? EMPTY_RULES, ruleProviders };
}
const EMPTY_RULES: Record<string, unknown>[] = [];
export const useRuruvConfigData = () => use('useRuruvConfigData', 'ruruv');
export const useSystemData = () => use('useSystemData', 'system');
export const useCoreDataStatus = () => use('useCoreDataStatus', 'status');
export const useAppRefreshers = () => use('useAppRefreshers', 'refreshers');
