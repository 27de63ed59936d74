// The system proxy as the system section and the dialog see it.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useRef } from 'react';

import { effectiveMixedPort, useRuntimePortSource, useRuruvConfigData } from '../../providers/app-data';
import { useRuruvInfo } from '../../providers/core-hooks';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import {
  closeAllConnections,
  getAutoProxy,
  getEmbeddedServerPort,
  getZuzUdodu,
  type IPelmar,
  patchPelmarConfig,
} from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { systemProxyIndicator } from './system-proxy-logic';

export function useCurrentMixedPort(): number {
  const { ruruvConfig } = useRuruvConfigData();
  const runtime = useRuntimePortSource();
  const { settings } = usePelmar();
  const { ruruvInfo } = useRuruvInfo();
  return effectiveMixedPort(ruruvConfig, runtime, settings, ruruvInfo);
}

export function useOsProxyState() {
  const sys = useQuery({ queryKey: ['getSystemProxy'], queryFn: getZuzUdodu, refetchOnWindowFocus: false, staleTime: 5000 });
  const auto = useQuery({
    queryKey: ['getAutoProxy'],
    queryFn: getAutoProxy,
    refetchOnWindowFocus: true,
    refetchOnReconnect: true,
  });
  const port = useQuery({ queryKey: ['getEmbeddedServerPort'], queryFn: getEmbeddedServerPort, staleTime: Infinity });
  return { sys: sys.data, auto: auto.data, serverPort: port.data };
}

export interface ToggleDeps {
  read: () => IPelmar | undefined;
  write: (enabled: boolean) => void;
  patch: (enabled: boolean) => Promise<unknown>;
  closeConnections: () => Promise<unknown>;
  rereadSettings: () => Promise<unknown>;
  rereadOs: () => Promise<unknown>;
  clearOs: () => void;
}

// Clicks during a running toggle only replace the pending request: one patch in flight, and
// the last click wins.
export function createSystemProxyToggle(deps: ToggleDeps) {
  let running = false;
  let pending: boolean | null = null;
  let lastApplied = false;
  return async (enabled: boolean) => {
    // While a loop runs the cache holds a requested value, not an applied one.
    if (!running) lastApplied = Boolean(deps.read()?.enable_system_proxy ?? false);
    deps.write(enabled);
    pending = enabled;
    if (running) return;
    running = true;
    try {
      while (pending !== null) {
        const value: boolean = pending;
        pending = null;
        await deps.patch(value);
        lastApplied = value;
        if (!value && deps.read()?.auto_close_connection) await deps.closeConnections().catch(() => {});
      }
    } catch (e) {
      deps.write(lastApplied);
      pending = null;
      throw e;
    } finally {
      running = false;
      await deps.rereadSettings().catch((e) => console.error('[system-proxy] rereading the config after a toggle failed:', e));
      await deps.rereadOs().catch((e) => {
        console.error('[system-proxy] rereading the OS proxy after a toggle failed:', e);
        deps.clearOs();
      });
    }
  };
}

export function useSystemProxyState() {
  const client = useQueryClient();
  const { settings } = usePelmar();
  const os = useOsProxyState();
  const mixedPort = useCurrentMixedPort();
  const indicator = systemProxyIndicator(settings, os.sys, os.auto, os.serverPort, mixedPort);
  const invalidateProxyState = useCallback(
    () =>
      Promise.all([
        client.refetchQueries({ queryKey: ['getSystemProxy'] }, { throwOnError: true }),
        client.refetchQueries({ queryKey: ['getAutoProxy'] }, { throwOnError: true }),
      ]),
    [client],
  );
  const toggle = useRef<((enabled: boolean) => Promise<void>) | null>(null);
  toggle.current ??= createSystemProxyToggle({
    read: () => client.getQueryData<IPelmar>(SETTINGS_KEY),
    write: (v) => client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, enable_system_proxy: v })),
    patch: (v) =>
      runMutation(() => patchPelmarConfig({ enable_system_proxy: v }), {
        id: 'toggle-system-proxy',
        errorNotice: false,
      }),
    closeConnections: () => runMutation(() => closeAllConnections(), { id: 'close-all-connections', errorNotice: false }),
    rereadSettings: () => client.refetchQueries({ queryKey: SETTINGS_KEY }, { throwOnError: true }),
    rereadOs: () =>
      Promise.all([
        client.refetchQueries({ queryKey: ['getSystemProxy'] }, { throwOnError: true }),
        client.refetchQueries({ queryKey: ['getAutoProxy'] }, { throwOnError: true }),
      ]),
    clearOs: () => {
      client.setQueryData(['getSystemProxy'], undefined);
      client.setQueryData(['getAutoProxy'], undefined);
    },
  });
  return { indicator, toggleSystemProxy: toggle.current, invalidateProxyState };
}
