// The settings as every page reads them, and the one way to change them.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { getPelmarConfig, type IPelmar, patchPelmarConfig } from '../services/cmds';
import { runMutation } from '../services/mutation';

export const SETTINGS_KEY = ['getPelmarConfig'];

// Filled by the start-up read so the first render already has the settings.
let preloaded: IPelmar | undefined;
export function setPreloadedSettings(v: IPelmar | undefined) {
  preloaded = v;
}

export function usePelmar() {
  const client = useQueryClient();
  const query = useQuery({
    queryKey: SETTINGS_KEY,
    queryFn: getPelmarConfig,
    initialData: preloaded,
    refetchOnMount: preloaded === undefined,
    staleTime: 5000,
  });
  const settings = query.data;
  const mutate = useCallback(
    (value?: IPelmar | ((old: IPelmar | undefined) => IPelmar)) => {
      if (value === undefined) return client.refetchQueries({ queryKey: SETTINGS_KEY });
      client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => (typeof value === 'function' ? value(old ?? settings) : value));
      return Promise.resolve();
    },
    [client, settings],
  );
  const patch = useCallback(
    (payload: Partial<IPelmar>) =>
      runMutation(() => patchPelmarConfig(payload), {
        id: 'patch-pelmar-config',
        revalidate: [SETTINGS_KEY],
        errorNotice: false,
      }),
    [],
  );
  return { settings, mutate, patch };
}
