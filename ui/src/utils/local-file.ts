// The page reads the application's own icon folders (the tray icons and the icon cache)
// through the backend's local-file route on its own origin; nothing else on disk.
export const LOCAL_FILE_ROUTE = '/local-file';

// The page's address of a file given by its absolute path; empty for any other path.
export function localFileUrl(path: string | null | undefined): string {
  if (!path || !path.startsWith('/')) return '';
  return LOCAL_FILE_ROUTE + path.split('/').map(encodeURIComponent).join('/');
}

// The cache file name of a remote icon: the key, "-", the address's last "/" segment.
export function iconCacheFileName(key: string, url: string): string {
  return `${key}-${url.split('/').pop() ?? ''}`;
}

// The files a tray icon's preview may be, in the order they are tried: the copy that
// `copy_icon_file` made as name-stamp.ico, else name-stamp.png, in the icons folder.
export function trayIconPreviews(appDir: string | null | undefined, name: string, stamp: string): string[] {
  if (!appDir) return [];
  const dir = `${appDir.replace(/\/+$/, '')}/icons`;
  return [`${dir}/${name}-${stamp}.ico`, `${dir}/${name}-${stamp}.png`].map(localFileUrl).filter(Boolean);
}
