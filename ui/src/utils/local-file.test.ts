import { describe, expect, it } from 'vitest';

import { iconCacheFileName, localFileUrl, trayIconPreviews } from './local-file';

describe('local-file addresses', () => {
  it.each([
    ['/home/u/.local/share/app/icons/cache/G-hk.png', '/local-file/home/u/.local/share/app/icons/cache/G-hk.png'],
    // What the route would read as a separator, a query or an escape stays part of the name.
    ['/d/a b?c#d%e.png', '/local-file/d/a%20b%3Fc%23d%25e.png'],
    ['/d/中.png', '/local-file/d/%E4%B8%AD.png'],
  ])('%s', (path, url) => {
    expect(localFileUrl(path)).toBe(url);
  });

  it('gives no address for what is not an absolute path', () => {
    for (const p of ['', null, undefined, 'icons/a.png', 'C:\\icons\\a.png', 'http://x/a.png']) expect(localFileUrl(p)).toBe('');
  });

  it('names a cached icon by the key and the last segment of its address', () => {
    expect(iconCacheFileName('uid1', 'https://x.test/icons/hk.png')).toBe('uid1-hk.png');
    expect(iconCacheFileName('uid1', 'https://x.test/i.png?size=2')).toBe('uid1-i.png?size=2');
  });

  it('tries the .ico copy of a tray icon before the .png one', () => {
    expect(trayIconPreviews('/home/u/app/', 'tun', '17')).toEqual([
      '/local-file/home/u/app/icons/tun-17.ico',
      '/local-file/home/u/app/icons/tun-17.png',
    ]);
    expect(trayIconPreviews(undefined, 'tun', '17')).toEqual([]);
  });
});
