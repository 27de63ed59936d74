// What the backup dialogs work out without a screen: history entries from listed files,
// their pages, the WebDAV form's checks, and the WebDAV status remembered per credentials.
import dayjs from 'dayjs';
import customParseFormat from 'dayjs/plugin/customParseFormat';

import { errorText as failureText } from '../../services/failure';

dayjs.extend(customParseFormat);

export type TabName = 'local' | 'webdav';

export const errorText = (e: unknown) => failureText(e) ?? '';

export interface ListedBackup {
  filename: string;
  last_modified?: string | null;
}

export interface HistoryEntry {
  filename: string;
  // null stands for the "unknown" platform text.
  platform: string | null;
  backupTime: dayjs.Dayjs | null;
  // null stands for the "Unknown time" text.
  displayTime: string | null;
  sortValue: number;
}

const STAMP = /\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}/;

export function toEntry(file: ListedBackup): HistoryEntry | null {
  const name = file.filename;
  if (!name.toLowerCase().endsWith('.zip')) return null;
  const dash = name.indexOf('-');
  const platform = dash > 0 ? name.slice(0, dash) : null;
  let time: dayjs.Dayjs | null = null;
  const stamp = STAMP.exec(name)?.[0];
  if (stamp) {
    const parsed = dayjs(stamp, 'YYYY-MM-DD_HH-mm-ss', true);
    if (parsed.isValid()) time = parsed;
  }
  if (!time && file.last_modified) {
    const modified = dayjs(file.last_modified);
    if (modified.isValid()) time = modified;
  }
  return {
    filename: name,
    platform,
    backupTime: time,
    displayTime: time ? time.format('YYYY-MM-DD HH:mm') : null,
    sortValue: time ? time.valueOf() : Number.NEGATIVE_INFINITY,
  };
}

// Archives only, newest first; equal times by file name, descending.
export function buildHistory(files: readonly ListedBackup[]): HistoryEntry[] {
  const entries = files.map(toEntry).filter((e): e is HistoryEntry => e !== null);
  return entries.sort((a, b) => {
    if (a.sortValue !== b.sortValue) return a.sortValue > b.sortValue ? -1 : 1;
    return a.filename < b.filename ? 1 : a.filename > b.filename ? -1 : 0;
  });
}

export const PAGE_SIZE = 8;

// The page actually shown (a page past the end shows the last), the page count and its rows.
export function pageOf<T>(list: readonly T[], page: number) {
  const pages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
  const current = Math.min(Math.max(1, page), pages);
  return { page: current, pages, rows: list.slice((current - 1) * PAGE_SIZE, current * PAGE_SIZE) };
}

// The backup frequency as typed: null when nothing is to be stored.
export function intervalHours(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(168, Math.max(1, Math.round(n)));
}

export interface WebDavForm {
  url: string;
  username: string;
  password: string;
}

export type WebDavField = keyof WebDavForm;

// The first failing check: the field to focus and the text key of its message.
export function validateWebDav(form: WebDavForm): { field: WebDavField; message: string } | null {
  const url = form.url.trim();
  if (url === '') return { field: 'url', message: 'settings.modals.backup.messages.webdavUrlRequired' };
  let parsed: URL | null;
  try {
    parsed = new URL(url);
  } catch {
    parsed = null;
  }
  if (!parsed || (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || parsed.hostname === '')
    return { field: 'url', message: 'settings.modals.backup.messages.webdavUrlInvalid' };
  if (form.username.trim() === '') return { field: 'username', message: 'settings.modals.backup.messages.usernameRequired' };
  if (form.password === '') return { field: 'password', message: 'settings.modals.backup.messages.passwordRequired' };
  return null;
}

// An http:// address of another machine: Basic credentials would cross the network
// readable. Loopback stays on this machine and is not warned about.
export function sendsPasswordInClear(address: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(address.trim());
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:') return false;
  const host = parsed.hostname.toLowerCase();
  if (host === 'localhost' || host.endsWith('.localhost') || host === '[::1]') return false;
  return !/^127\.\d+\.\d+\.\d+$/.test(host);
}

export const isWebDavConfigured = (s: Record<string, unknown>) =>
  [s.webdav_url, s.webdav_username, s.webdav_password].every((v) => typeof v === 'string' && v !== '');

// Identifies a set of credentials without keeping the password.
export async function webdavSignature(form: WebDavForm): Promise<string> {
  if (form.url === '' && form.username === '' && form.password === '') return '';
  const text = JSON.stringify([form.url.trim(), form.username.trim(), form.password]);
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export type WebDavStatus = 'ready' | 'failed' | 'unknown';
export const WEBDAV_STATUS_KEY = 'webdav_status_cache';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readWebDavStatus(signature: string, store: Storage | null = storage()): WebDavStatus {
  if (!store || signature === '') return 'unknown';
  try {
    const raw = store.getItem(WEBDAV_STATUS_KEY);
    if (!raw) return 'unknown';
    const rec = JSON.parse(raw) as { signature?: unknown; status?: unknown };
    if (rec?.signature !== signature) return 'unknown';
    return rec.status === 'ready' || rec.status === 'failed' ? rec.status : 'unknown';
  } catch {
    return 'unknown';
  }
}

export function writeWebDavStatus(signature: string, status: WebDavStatus, store: Storage | null = storage(), now = Date.now()) {
  if (!store) return;
  try {
    if (signature === '') store.removeItem(WEBDAV_STATUS_KEY);
    else store.setItem(WEBDAV_STATUS_KEY, JSON.stringify({ signature, status, updatedAt: now }));
  } catch {
    // A full or refused store only loses the hint.
  }
}
