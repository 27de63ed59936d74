import { useQuery } from '@tanstack/react-query';

import { iconCacheFileName, localFileUrl } from '../utils/local-file';
import { downloadIconCache } from './cmds';

// The page's address of the cached copy of a remote icon, downloaded once under the key;
// empty while it is not there (not yet, failed, not a web address, no key, not enabled).
// The file name is the key, "-" and the address's last segment unless the caller names it.
export function useIconCache(icon: string | undefined, cacheKey: string, enabled = true, fileName?: string): string {
  const url = icon?.trim() ?? '';
  const on = enabled && url.startsWith('http') && cacheKey !== '';
  const cached = useQuery({
    queryKey: ['icon-cache', url, cacheKey],
    queryFn: () => downloadIconCache(url, fileName ?? iconCacheFileName(cacheKey, url)),
    enabled: on,
    staleTime: Infinity,
    retry: 2,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  return on && typeof cached.data === 'string' ? localFileUrl(cached.data) : '';
}
