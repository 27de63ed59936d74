// Rules of the system proxy: what counts as "on", the bypass and host formats, and the patch
// that the dialog's Save sends.
import type { IPelmar } from '../../services/cmds';
import { type BypassPlatform, bypassMatches } from './bypass-logic';

export const isMacInterface = (ua: string = globalThis.navigator?.userAgent ?? '') => ua.includes('Mac OS X');
// Rows for Windows-only tools stay hidden everywhere else, Linux included.
export const isWindowsInterface = (ua: string = globalThis.navigator?.userAgent ?? '') => /\bWindows\b/.test(ua);

export const DEFAULT_PAC = `function FindProxyForURL(url, host) {
  return "PROXY %proxy_host%:%mixed-port%; SOCKS5 %proxy_host%:%mixed-port%; DIRECT;";
}`;

// The bypass rules of the platform the interface runs on; Linux is everything else.
export const bypassPlatform = (ua: string = globalThis.navigator?.userAgent ?? ''): BypassPlatform =>
  isWindowsInterface(ua) ? 'windows' : isMacInterface(ua) ? 'mac' : 'linux';

export const proxyHostOf = (s: IPelmar | undefined) => (s?.proxy_host ? String(s.proxy_host) : '127.0.0.1');

export function pacUrl(host: string, serverPort: number | undefined) {
  if (!serverPort) return '-';
  return `http://${host || '127.0.0.1'}:${serverPort}/commands/pac`;
}

export interface OsProxy {
  enable: boolean;
  server: string;
}
export interface OsAutoProxy {
  enable: boolean;
  url: string;
}

// True only when the operating system really points at this application's proxy.
export function systemProxyIndicator(
  settings: IPelmar | undefined,
  sys: OsProxy | undefined,
  auto: OsAutoProxy | undefined,
  serverPort: number | undefined,
  mixedPort: number,
): boolean {
  const host = proxyHostOf(settings);
  if (settings?.proxy_auto_config) {
    return !!auto?.enable && !!serverPort && auto.url === pacUrl(host, serverPort);
  }
  return !!sys?.enable && sys.server === `${host}:${mixedPort}`;
}

export interface BypassForm {
  pac: boolean;
  useDefault: boolean;
  validate: boolean;
  bypass: string;
}

export function bypassInvalid(f: BypassForm, platform = bypassPlatform()): boolean {
  return f.validate && !f.pac && !f.useDefault && f.bypass !== '' && !bypassMatches(f.bypass, platform);
}

function ipv4(s: string): boolean {
  const parts = s.split('.');
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
}

export function isIpv6(text: string): boolean {
  let s = text;
  const zone = s.indexOf('%');
  if (zone >= 0) {
    if (zone === s.length - 1 || !/^[\w.-]+$/.test(s.slice(zone + 1))) return false;
    s = s.slice(0, zone);
  }
  let groups = 8;
  const lastColon = s.lastIndexOf(':');
  if (lastColon >= 0 && s.slice(lastColon + 1).includes('.')) {
    if (!ipv4(s.slice(lastColon + 1))) return false;
    s = s.slice(0, lastColon + 1) + '0';
    groups = 7;
  }
  const halves = s.split('::');
  if (halves.length > 2) return false;
  const hex = /^[0-9a-fA-F]{1,4}$/;
  const parse = (h: string) => (h === '' ? [] : h.split(':'));
  const left = parse(halves[0]);
  if (![...left].every((g) => hex.test(g))) return false;
  if (halves.length === 1) return left.length === groups;
  const right = parse(halves[1]);
  if (!right.every((g) => hex.test(g))) return false;
  return left.length + right.length < groups;
}

const hostLabel = /^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?$/;

// A bracketed IPv6 host is accepted too: the dialog stores that form itself.
export function validProxyHost(host: string): boolean {
  if (ipv4(host)) return true;
  const bare = host.startsWith('[') && host.endsWith(']') ? host.slice(1, -1) : host;
  if (bare.includes(':')) return isIpv6(bare);
  if (bare !== host) return false;
  if (/^[\d.]+$/.test(host)) return false;
  return host.split('.').every((l) => hostLabel.test(l));
}

export const bracketIpv6 = (host: string) => (isIpv6(host) && !host.startsWith('[') ? `[${host}]` : host);

export interface ProxyForm extends BypassForm {
  host: string;
  guard: boolean;
  duration: number;
  pacContent: string;
}

export function formFromSettings(s: IPelmar | undefined): ProxyForm {
  return {
    host: proxyHostOf(s),
    pac: Boolean(s?.proxy_auto_config ?? false),
    pacContent: typeof s?.pac_file_content === 'string' && s.pac_file_content ? s.pac_file_content : DEFAULT_PAC,
    guard: Boolean(s?.enable_proxy_guard ?? false),
    duration: typeof s?.proxy_guard_duration === 'number' ? s.proxy_guard_duration : 10,
    useDefault: Boolean(s?.use_default_bypass ?? true),
    validate: Boolean(s?.enable_bypass_check ?? true),
    bypass: typeof s?.system_proxy_bypass === 'string' ? s.system_proxy_bypass : '',
  };
}

export type SaveCheck = 'durationTooShort' | 'invalidBypass' | 'invalidProxyHost' | null;

export function checkProxyForm(f: ProxyForm, platform = bypassPlatform()): SaveCheck {
  if (!(f.duration >= 1)) return 'durationTooShort';
  if (bypassInvalid(f, platform)) return 'invalidBypass';
  if (!validProxyHost(f.host)) return 'invalidProxyHost';
  return null;
}

// Only what differs from the stored settings; the PAC script keeps the host and port of now.
export function buildProxyPatch(f: ProxyForm, stored: IPelmar | undefined, mixedPort: number): Partial<IPelmar> {
  const patch: Partial<IPelmar> = {};
  const pairs: [keyof IPelmar & string, unknown][] = [
    ['enable_proxy_guard', f.guard],
    ['enable_bypass_check', f.validate],
    ['proxy_guard_duration', f.duration],
    ['system_proxy_bypass', f.bypass],
    ['proxy_auto_config', f.pac],
    ['use_default_bypass', f.useDefault],
  ];
  for (const [k, v] of pairs) if (stored?.[k] !== v) Object.assign(patch, { [k]: v });
  if (f.pacContent) {
    const filled = f.pacContent.replaceAll('%proxy_host%', f.host).replaceAll('%mixed-port%', String(mixedPort));
    if (filled !== stored?.pac_file_content) patch.pac_file_content = filled;
  }
  const host = bracketIpv6(f.host);
  if (host !== stored?.proxy_host) patch.proxy_host = host;
  return patch;
}

// Host options: loopback first, then the machine's name and every interface address.
export function hostOptions(hostname: string | undefined, addresses: string[] | undefined): string[] {
  const list = ['127.0.0.1', 'localhost'];
  if (addresses === undefined) return list;
  if (hostname && hostname !== 'localhost' && hostname !== '127.0.0.1') list.push(`${hostname}.local`);
  list.push(...addresses);
  return [...new Set(list)];
}
