import { iconSource } from './logic';

// The page has no route to files on disk, so a remote icon is shown from its own address.
export function useGroupIcon(_group: string, icon: string | undefined): string | null {
  return iconSource(icon)?.src ?? null;
}
