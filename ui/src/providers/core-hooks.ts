// Shared hooks over the core's settings and state; each names the cache key it fills.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';

import {
  getAppUptime,
  getRuruvInfo,
  getRuruvMode,
  getRuntimeConfig,
  getVersion,
  patchRuruvConfig,
  type RunStateView,
  switchProxyNode,
  versionText,
} from '../services/cmds';
import { t } from '../services/i18n';
import { runMutation, useLockFn } from '../services/mutation';
import { useRunState, useStoreReads } from './app-store';

export function useRuntimeConfig({ enabled = true }: { enabled?: boolean } = {}) {
  return useQuery({ queryKey: ['getRuntimeConfig'], queryFn: getRuntimeConfig, enabled });
}

export function useRuruvMode({ enabled = true }: { enabled?: boolean } = {}) {
  return useQuery({ queryKey: ['getRuruvMode'], queryFn: getRuruvMode, enabled });
}

export function useCoreVersion() {
  return useQuery({ queryKey: ['getVersion'], queryFn: getVersion });
}

export function useRuruv() {
  const client = useQueryClient();
  const runtime = useRuntimeConfig();
  const version = useCoreVersion();
  const mutateRuruv = useCallback(
    async (data?: Record<string, unknown>, refetch = true) => {
      if (data === undefined) return void (await client.refetchQueries({ queryKey: ['getRuntimeConfig'] }));
      client.setQueryData(['getRuntimeConfig'], data);
      if (refetch) await client.refetchQueries({ queryKey: ['getRuntimeConfig'] });
    },
    [client],
  );
  const mutateVersion = useCallback(() => client.refetchQueries({ queryKey: ['getVersion'] }), [client]);
  const patchRuruv = useLockFn((patch: Record<string, unknown>) =>
    runMutation(() => patchRuruvConfig(patch), {
      id: 'patch-ruruv-config',
      revalidate: [['getRuntimeConfig']],
      errorNotice: false,
    }),
  );
  return { ruruv: runtime.data, version: versionText(version.data), mutateRuruv, mutateVersion, patchRuruv };
}

const INFO_KEYS = ['port', 'socks-port', 'mixed-port', 'redir-port', 'tproxy-port', 'external-controller', 'secret'];
const PORT_KEYS = ['port', 'socks-port', 'mixed-port', 'redir-port', 'tproxy-port'];

// Ports below 1000 collide with system services; the core would start and then fail to bind.
export function checkInfoPatch(patch: Record<string, unknown>): 'skip' | 'ok' {
  if (!INFO_KEYS.some((k) => k in patch)) return 'skip';
  for (const k of PORT_KEYS) {
    const v = patch[k];
    if (v === undefined || v === null) continue;
    const n = Number(v);
    if (n < 1000) throw new Error(t('settings.modals.ruruvPort.messages.portTooLow'));
    if (n > 65535) throw new Error(t('settings.modals.ruruvPort.messages.portTooHigh'));
  }
  return 'ok';
}

export function useRuruvInfo() {
  const client = useQueryClient();
  const info = useQuery({ queryKey: ['getRuruvInfo'], queryFn: getRuruvInfo });
  const mutateInfo = useCallback(() => client.refetchQueries({ queryKey: ['getRuruvInfo'] }), [client]);
  const invalidateRuruvConfig = useCallback(() => client.invalidateQueries({ queryKey: ['getRuruvConfig'] }), [client]);
  const patchInfo = useLockFn(async (patch: Record<string, unknown>) => {
    if (checkInfoPatch(patch) === 'skip') return undefined;
    return runMutation(() => patchRuruvConfig(patch), {
      id: 'patch-ruruv-info',
      revalidate: [['getRuruvInfo'], ['getRuruvConfig']],
      errorNotice: false,
    });
  });
  return { ruruvInfo: info.data, mutateInfo, patchInfo, invalidateRuruvConfig };
}

export const notRunningState: RunStateView = {
  mode: 'NotRunning',
  service: 'unknown',
  serviceUnavailableReason: null,
  pendingAction: null,
  sidecarAllowed: false,
  isAdmin: false,
  opInFlight: false,
  serviceUsable: false,
  tunCapable: false,
  serviceNeedsAttention: false,
};

export function useSystemState() {
  const stored = useRunState();
  const reads = useStoreReads();
  return useMemo(() => {
    const runState = stored ?? notRunningState;
    return {
      runState,
      runningMode: runState.mode,
      isAdminMode: runState.isAdmin,
      isSidecarMode: runState.mode === 'Sidecar',
      isServiceMode: runState.mode === 'Service',
      isTunModeAvailable: runState.tunCapable,
      serviceNeedsAttention: runState.serviceNeedsAttention,
      isLoading: stored === undefined,
      mutateSystemState: () => reads.readRunState(),
    };
  }, [stored, reads]);
}

export function useProxySelection({ onError }: { onError?: (e: unknown) => void } = {}) {
  const select = useCallback(
    async (groupName: string, proxyName: string, fixed?: string) => {
      try {
        await runMutation(() => switchProxyNode(groupName, proxyName, fixed === proxyName), {
          id: `select-proxy-node:${groupName}`,
          errorNotice: false,
        });
      } catch (e) {
        console.error('[ProxySelection] switching the node failed:', e);
        onError?.(e);
      }
    },
    [onError],
  );
  return { select };
}

export function useAppUptime(): number {
  const q = useQuery({
    queryKey: ['appUptime'],
    queryFn: getAppUptime,
    refetchInterval: 3000,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    retry: 1,
  });
  return q.data ?? 0;
}
