// The TUN dialog's form: read from the runtime configuration, checked and written back.
import { splitChipItems } from '../../components/base/chip-items';
import { isIpv6 } from './system-proxy-logic';

export interface TunForm {
  stack: string;
  dnsMode: string;
  device: string;
  autoRoute: boolean;
  strictRoute: boolean;
  autoDetectInterface: boolean;
  dnsHijack: string[];
  mtu: number | '';
  routeExclude: string;
}

export const defaultDevice = (mac: boolean) => (mac ? 'utun1024' : 'Mihomo');

export function tunDefaults(mac: boolean): TunForm {
  return {
    stack: 'mips',
    dnsMode: '',
    device: defaultDevice(mac),
    autoRoute: true,
    strictRoute: false,
    autoDetectInterface: true,
    dnsHijack: ['any:53'],
    mtu: 1500,
    routeExclude: '',
  };
}

export function tunFormFrom(runtime: Record<string, unknown> | null | undefined, mac: boolean): TunForm {
  const d = tunDefaults(mac);
  const tun = (runtime?.tun ?? {}) as Record<string, unknown>;
  const pick = <T>(k: string, def: T): T => (tun[k] === undefined || tun[k] === null ? def : (tun[k] as T));
  const excludes = pick<unknown>('route-exclude-address', []);
  return {
    stack: String(pick('stack', d.stack)),
    dnsMode: String(pick('dns-mode', d.dnsMode)),
    device: String(pick('device', d.device)),
    autoRoute: Boolean(pick('auto-route', d.autoRoute)),
    strictRoute: Boolean(pick('strict-route', d.strictRoute)),
    autoDetectInterface: Boolean(pick('auto-detect-interface', d.autoDetectInterface)),
    dnsHijack: (pick<unknown[]>('dns-hijack', d.dnsHijack) ?? []).map(String),
    mtu: Number(pick('mtu', d.mtu)),
    routeExclude: Array.isArray(excludes) ? excludes.map(String).join(',') : String(excludes),
  };
}

function ipv4(s: string) {
  const p = s.split('.');
  return p.length === 4 && p.every((x) => /^\d{1,3}$/.test(x) && Number(x) <= 255);
}

export function isCidr(entry: string): boolean {
  const slash = entry.indexOf('/');
  if (slash < 0) return false;
  const addr = entry.slice(0, slash);
  const len = entry.slice(slash + 1);
  if (!/^\d{1,3}$/.test(len)) return false;
  const n = Number(len);
  if (ipv4(addr)) return n <= 32;
  return !addr.includes('%') && isIpv6(addr) && n <= 128;
}

export const routeExcludeList = (text: string) => splitChipItems(text);

export const routeExcludeInvalid = (f: TunForm) => f.autoRoute && routeExcludeList(f.routeExclude).some((e) => !isCidr(e));

export function tunPatch(f: TunForm, mac: boolean): Record<string, unknown> {
  return {
    stack: f.stack,
    device: f.device === '' ? defaultDevice(mac) : f.device,
    'auto-route': f.autoRoute,
    'route-exclude-address': routeExcludeList(f.routeExclude),
    'auto-detect-interface': f.autoDetectInterface,
    'dns-hijack': f.dnsHijack[0] === '' || f.dnsHijack.length === 0 ? [] : f.dnsHijack,
    'dns-mode': f.dnsMode,
    'strict-route': f.strictRoute,
    mtu: typeof f.mtu === 'number' && Number.isFinite(f.mtu) ? f.mtu : 1500,
  };
}
