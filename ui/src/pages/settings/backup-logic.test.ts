// @vitest-environment jsdom
import dayjs from 'dayjs';
import { describe, expect, it } from 'vitest';

import {
  buildHistory,
  intervalHours,
  pageOf,
  readWebDavStatus,
  sendsPasswordInClear,
  toEntry,
  validateWebDav,
  webdavSignature,
  WEBDAV_STATUS_KEY,
  writeWebDavStatus,
} from './backup-logic';

describe('history entries', () => {
  it('reads platform and time from the archive name, else the modification time', () => {
    const named = toEntry({ filename: 'windows-backup-2025-01-02_03-04-05.zip', last_modified: '2020-01-01T00:00:00Z' });
    expect(named).toMatchObject({ platform: 'windows', displayTime: '2025-01-02 03:04' });
    expect(toEntry({ filename: 'windows-backup-2025-01-02_03-04-05-auto-scheduled.zip' })?.displayTime).toBe('2025-01-02 03:04');
    const upper = toEntry({ filename: 'backup.ZIP', last_modified: '2024-06-01T10:20:00' });
    expect(upper).toMatchObject({ platform: null, displayTime: '2024-06-01 10:20' });
    expect(toEntry({ filename: 'notes.txt' })).toBeNull();
    // An impossible stamp falls back, and nothing usable gives no time at all.
    expect(toEntry({ filename: 'linux-2025-13-40_99-00-00.zip', last_modified: 'garbage' })).toMatchObject({
      displayTime: null,
      sortValue: Number.NEGATIVE_INFINITY,
    });
    expect(toEntry({ filename: '-x.zip' })?.platform).toBeNull();
  });

  it('sorts newest first, ties by name descending, untimed last', () => {
    const list = buildHistory([
      { filename: 'a-2025-01-01_00-00-00.zip' },
      { filename: 'none.zip' },
      { filename: 'b-2025-03-01_00-00-00.zip' },
      { filename: 'c-2025-01-01_00-00-00.zip' },
      { filename: 'skip.tar' },
    ]);
    expect(list.map((e) => e.filename)).toEqual([
      'b-2025-03-01_00-00-00.zip',
      'c-2025-01-01_00-00-00.zip',
      'a-2025-01-01_00-00-00.zip',
      'none.zip',
    ]);
    expect(list[0].backupTime?.valueOf()).toBe(dayjs('2025-03-01T00:00:00').valueOf());
  });

  it('pages by 8 and shows the last page for a page past the end', () => {
    const seventeen = Array.from({ length: 17 }, (_, i) => i);
    expect([1, 2, 3].map((p) => pageOf(seventeen, p).rows.length)).toEqual([8, 8, 1]);
    expect(pageOf(seventeen, 3).pages).toBe(3);
    // The only entry of page 3 deleted: page 3 is gone, page 2 shows.
    expect(pageOf(seventeen.slice(0, 16), 3)).toMatchObject({ page: 2, pages: 2 });
    expect(pageOf([], 4)).toMatchObject({ page: 1, pages: 1, rows: [] });
  });
});

describe('backup frequency', () => {
  it.each([
    ['0', 1],
    ['500', 168],
    ['2.5', 3],
    ['24', 24],
    ['', null],
    ['abc', null],
    ['Infinity', null],
  ])('%j stores %j', (text, v) => expect(intervalHours(text)).toBe(v));
});

describe('WebDAV form', () => {
  const ok = { url: ' https://dav.local/backups ', username: ' me ', password: 'p' };
  it.each([
    [{ ...ok, url: '  ' }, 'url', 'webdavUrlRequired'],
    [{ ...ok, url: 'ftp://dav.local' }, 'url', 'webdavUrlInvalid'],
    [{ ...ok, url: 'not a url' }, 'url', 'webdavUrlInvalid'],
    [{ ...ok, username: ' ' }, 'username', 'usernameRequired'],
    [{ ...ok, password: '' }, 'password', 'passwordRequired'],
  ])('refuses %j at %s', (form, field, msg) => {
    expect(validateWebDav(form)).toEqual({ field, message: `settings.modals.backup.messages.${msg}` });
  });
  it('accepts http and https hosts without a top-level domain', () => {
    expect(validateWebDav(ok)).toBeNull();
    expect(validateWebDav({ ...ok, url: 'http://nas:8080/dav' })).toBeNull();
  });
});

describe('WebDAV password in the clear', () => {
  it.each([
    ['http://dav.example.com/remote.php/dav', true],
    ['HTTP://192.168.1.5:8080/', true],
    ['http://[fe80::1]/', true],
    ['http://127.evil.example/', true],
    ['https://dav.example.com/', false],
    ['http://localhost:8080/', false],
    ['http://dav.localhost/', false],
    ['http://127.0.0.1/dav', false],
    ['http://127.3.4.5/', false],
    ['http://[::1]:9000/', false],
    ['not a url', false],
    ['', false],
  ])('%s warns: %s', (address, warns) => {
    expect(sendsPasswordInClear(address)).toBe(warns);
  });
});

describe('WebDAV status cache', () => {
  it('keys the status by a digest of the trimmed credentials and never stores the password', async () => {
    const sig = await webdavSignature({ url: ' https://d/ ', username: 'u ', password: 'secret' });
    expect(sig).toBe(await webdavSignature({ url: 'https://d/', username: 'u', password: 'secret' }));
    expect(sig).toMatch(/^[0-9a-f]{64}$/);
    expect(sig).not.toBe(await webdavSignature({ url: 'https://d/', username: 'u', password: 'secret ' }));
    expect(await webdavSignature({ url: '', username: '', password: '' })).toBe('');

    localStorage.clear();
    writeWebDavStatus(sig, 'failed');
    expect(localStorage.getItem(WEBDAV_STATUS_KEY)).not.toContain('secret');
    expect(readWebDavStatus(sig)).toBe('failed');
    expect(readWebDavStatus('other')).toBe('unknown');
    writeWebDavStatus('', 'ready');
    expect(localStorage.getItem(WEBDAV_STATUS_KEY)).toBeNull();
  });

  it.each([
    ['not json', 'unknown'],
    [JSON.stringify({ signature: 's', status: 'weird' }), 'unknown'],
    [JSON.stringify({ signature: 's', status: 'ready' }), 'ready'],
  ])('reads %j as %s', (raw, status) => {
    localStorage.setItem(WEBDAV_STATUS_KEY, raw);
    expect(readWebDavStatus('s')).toBe(status);
    expect(readWebDavStatus('')).toBe('unknown');
  });
});
