// The profile list as every page sees it: one cached read, a switch that updates the cache at
// once when the backend took it, and a refetch otherwise.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import {
  getProfiles,
  type IProfiles,
  patchProfile,
  patchProfilesConfig,
  type PrfItem,
  type ValidationOutcome,
} from '../services/cmds';
import { runMutation } from '../services/mutation';

export const PROFILES_KEY = ['getProfiles'];

export async function switchProfiles(patch: { current?: string | null }, client: QueryClient): Promise<ValidationOutcome> {
  try {
    const { value } = await runMutation(() => patchProfilesConfig(patch), { id: 'patch-profiles-config', errorNotice: false });
    if (value?.status === 'valid') {
      client.setQueryData<IProfiles>(PROFILES_KEY, (old) => (old ? { ...old, ...patch } : old));
    } else {
      await client.refetchQueries({ queryKey: PROFILES_KEY });
    }
    return value;
  } catch (e) {
    await client.refetchQueries({ queryKey: PROFILES_KEY }).catch(() => {});
    throw e;
  }
}

// For callers that must see the fresh list before going on.
export async function fetchProfilesInto(client: QueryClient): Promise<IProfiles> {
  const list = await getProfiles();
  client.setQueryData(PROFILES_KEY, list);
  return list;
}

export function useProfiles() {
  const client = useQueryClient();
  const q = useQuery({
    queryKey: PROFILES_KEY,
    queryFn: getProfiles,
    staleTime: 500,
    retry: 3,
    retryDelay: 1000,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  const profiles = q.data;
  const current = profiles?.items?.find((i) => i.uid === profiles.current);
  const patchProfiles = useCallback((patch: { current?: string | null }) => switchProfiles(patch, client), [client]);
  const mutateProfiles = useCallback(() => client.refetchQueries({ queryKey: PROFILES_KEY }), [client]);
  const patchCurrent = useCallback(
    async (patch: PrfItem) => {
      const uid = current?.uid;
      if (!uid) return;
      await runMutation(() => patchProfile(uid, patch), { id: `patch-profile:${uid}` });
      await mutateProfiles();
    },
    [current?.uid, mutateProfiles],
  );
  return {
    profiles,
    current,
    patchProfiles,
    patchCurrent,
    mutateProfiles,
    isLoading: q.isLoading,
    error: q.error,
    isStale: q.data === undefined && !q.error && !q.isFetching,
  };
}
