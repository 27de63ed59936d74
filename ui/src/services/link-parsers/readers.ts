// Small readers shared by the share-link parsers. Each is lenient in the way links in the
// wild need: a value that cannot be read is left unset rather than failing the whole link.

export type ProxyEntry = Record<string, unknown>;

export class LinkError extends Error {}

export function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function fragmentName(fragment: string | undefined): string | undefined {
  if (fragment === undefined) return undefined;
  const name = percentDecode(fragment).trim();
  return name === '' ? undefined : name;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/;

// Base64 in any of its dialects (URL-safe, unpadded, wrapped); anything that does not decode
// to clean UTF-8 text is taken as plain text and returned as it is.
export function lenientBase64(text: string): string {
  let s = text.replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/');
  while (s.length % 4 !== 0) s += '=';
  try {
    const bin = atob(s);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const out = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return CONTROL.test(out) ? text : out;
  } catch {
    return text;
  }
}

export interface Authority {
  userinfo?: string;
  host: string;
  port?: string;
  query: string;
  fragment?: string;
}

const AUTHORITY = /^(?:([^@]*)@)?(\[[^\]]*\]|[^:/?#[\]]*)(?::(\d*))?\/?(?:\?([^#]*))?(?:#(.*))?$/s;

// [userinfo "@"] host [":" port] ["/"] ["?" query] ["#" fragment]; null when unreadable.
export function splitAuthority(rest: string): Authority | null {
  const m = AUTHORITY.exec(rest);
  if (!m) return null;
  const userinfo = m[1] !== undefined && m[1].trim() !== '' ? m[1] : undefined;
  const host = stripBrackets(m[2]);
  const port = m[3] !== undefined && m[3] !== '' ? m[3] : undefined;
  return { userinfo, host, port, query: m[4] ?? '', fragment: m[5] };
}

export function stripBrackets(host: string): string {
  return host.startsWith('[') && host.endsWith(']') ? host.slice(1, -1) : host;
}

// Later keys replace earlier ones; a key without "=" is present with no value.
export type Query = Map<string, string | undefined>;

export function parseQuery(text: string, normaliseKeys = false): Query {
  const q: Query = new Map();
  for (const part of text.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    let key = (eq < 0 ? part : part.slice(0, eq)).trim();
    if (key === '') continue;
    if (normaliseKeys) key = key.replace(/_/g, '-');
    q.set(key, eq < 0 ? undefined : percentDecode(part.slice(eq + 1)));
  }
  return q;
}

export function strictBool(v: unknown): boolean | undefined {
  if (v === undefined || v === null) return undefined;
  return /^(true|1)$/i.test(String(v));
}

export function lenientFlag(v: string | undefined): boolean {
  return v === undefined || v === '' || /^(true|1)$/i.test(v);
}

// The flag of a query key, only when the key is present.
export function flagOf(q: Query, key: string): boolean | undefined {
  return q.has(key) ? lenientFlag(q.get(key)) : undefined;
}

export function integer(v: unknown): number | undefined {
  if (v === undefined || v === null) return undefined;
  const n = parseInt(String(v), 10);
  return Number.isNaN(n) ? undefined : n;
}

export function validPort(v: unknown): number | undefined {
  if (v === undefined || v === null) return undefined;
  const s = String(v).trim();
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : undefined;
}

export function defaultPort(port: string | undefined): number {
  return port === undefined ? 443 : (integer(port) ?? 443);
}

export const CIPHERS = [
  'none',
  'auto',
  'dummy',
  'aes-128-gcm',
  'aes-192-gcm',
  'aes-256-gcm',
  'lea-128-gcm',
  'lea-192-gcm',
  'lea-256-gcm',
  'aes-128-gcm-siv',
  'aes-256-gcm-siv',
  '2022-blake3-aes-128-gcm',
  '2022-blake3-aes-256-gcm',
  'aes-128-cfb',
  'aes-192-cfb',
  'aes-256-cfb',
  'aes-128-ctr',
  'aes-192-ctr',
  'aes-256-ctr',
  'chacha20',
  'chacha20-ietf',
  'chacha20-ietf-poly1305',
  '2022-blake3-chacha20-poly1305',
  'rabbit128-poly1305',
  'xchacha20-ietf-poly1305',
  'xchacha20',
  'aegis-128l',
  'aegis-256',
  'aez-384',
  'deoxys-ii-256-128',
  'rc4-md5',
] as const;
const CIPHER_SET = new Set<string>(CIPHERS);

export function cipher(v: unknown): string {
  if (v === undefined || v === null) return 'none';
  if (typeof v !== 'string') return 'auto';
  if (v === 'chacha20-poly1305') return 'chacha20-ietf-poly1305';
  return CIPHER_SET.has(v) ? v : 'auto';
}

const IP_VERSIONS = new Set(['dual', 'ipv4', 'ipv6', 'ipv4-prefer', 'ipv6-prefer']);
export function ipVersion(v: string | undefined): string {
  return v !== undefined && IP_VERSIONS.has(v) ? v : 'dual';
}

export function flow(v: string | undefined): string | undefined {
  if (!v || v.toLowerCase() === 'none') return undefined;
  return /^[A-Za-z0-9][A-Za-z0-9-]*$/.test(v) ? v : undefined;
}

export function list(v: string | undefined): string[] | undefined {
  return v === undefined ? undefined : v.split(',');
}

export const notBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

export function defaultName(prefix: string, server: string, port: number): string {
  return `${prefix} ${server}:${port}`;
}

// The entry as the core reads it: name, type, server and port first, unset keys left out.
export function entry(fields: ProxyEntry): ProxyEntry {
  const out: ProxyEntry = {};
  for (const [k, v] of Object.entries(fields)) if (v !== undefined) out[k] = v;
  return out;
}

// Drops unset members; undefined when nothing is left.
export function compact<T extends Record<string, unknown>>(obj: T): Partial<T> | undefined {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(obj)) if (v !== undefined) out[k] = v;
  return Object.keys(out).length ? (out as Partial<T>) : undefined;
}

export type Parser = (line: string) => ProxyEntry;

// The text after "scheme://", or a failure when the line is not one of the parser's schemes.
export function afterScheme(line: string, schemes: string[], kind: string): string {
  const at = line.indexOf('://');
  if (at < 0 || !schemes.includes(line.slice(0, at).toLowerCase())) throw new LinkError(`Invalid ${kind} uri`);
  return line.slice(at + 3);
}

export function authorityOf(line: string, schemes: string[], kind: string, needUser: boolean): Authority {
  const a = splitAuthority(afterScheme(line, schemes, kind));
  if (!a || (needUser && a.userinfo === undefined)) throw new LinkError(`Invalid ${kind} uri`);
  return a;
}

export function firstOf(q: Query, ...keys: string[]): string | undefined {
  for (const k of keys) {
    const v = q.get(k);
    if (notBlank(v)) return v.trim();
  }
  return undefined;
}
