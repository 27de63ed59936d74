// The one keyed cache every page reads.
import { QueryClient, type QueryKey } from '@tanstack/react-query';

export function createQueryClient() {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 2000,
        retry: 3,
        retryDelay: 5000,
        refetchOnWindowFocus: false,
      },
    },
  });
}

export const queryClient = createQueryClient();

export function toKey(key: string | QueryKey): QueryKey {
  return typeof key === 'string' ? [key] : key;
}

export function revalidate(key: string | QueryKey, client = queryClient) {
  return client.invalidateQueries({ queryKey: toKey(key) });
}

export function revalidateAll(keys: (string | QueryKey)[], client = queryClient) {
  return Promise.all(keys.map((k) => revalidate(k, client)));
}
