import { useIconCache } from '../../services/use-icon-cache';
import { iconCacheName, iconSource } from './logic';

// The sources to try for a group's icon: the cached copy of a remote icon, then its own
// address (until the copy is there, or when the download failed); a data URL or SVG as is.
export function useGroupIcon(group: string, icon: string | undefined): string[] {
  const source = iconSource(icon);
  const key = group.replace(/\s/g, '');
  const remote = source?.download ? source.src : '';
  const cached = useIconCache(remote, key, Boolean(remote), remote ? iconCacheName(group, remote) : undefined);
  if (!source) return [];
  return source.download ? [cached, source.src].filter(Boolean) : [source.src];
}
