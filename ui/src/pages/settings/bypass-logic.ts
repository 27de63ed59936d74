// The system proxy's bypass list on each platform: its separator, its default list and its
// format. Linux stores what the backend writes: GSettings takes a list, KDE a "," text.
import { splitChipItems } from '../../components/base/chip-items';

export type BypassPlatform = 'windows' | 'mac' | 'linux';

const WINDOWS_BYPASS = [
  'localhost',
  '127.*',
  '192.168.*',
  '10.*',
  ...Array.from({ length: 16 }, (_, i) => `172.${16 + i}.*`),
  '*.local',
  '<local>',
].join(';');
const MAC_BYPASS = '127.0.0.1,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,localhost,*.local,*.crashlytics.com,<local>';
// The list the backend writes when the user gives none; the desktops know no "127.*".
const LINUX_BYPASS = 'localhost,127.0.0.0/8,::1,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,*.local';

export const bypassSeparator = (p: BypassPlatform) => (p === 'windows' ? ';' : ',');

export function defaultBypass(p: BypassPlatform): string {
  if (p === 'windows') return WINDOWS_BYPASS;
  return p === 'mac' ? MAC_BYPASS : LINUX_BYPASS;
}

export const bypassChips = (p: BypassPlatform) => splitChipItems(defaultBypass(p));

function bypassRegex(p: BypassPlatform): RegExp {
  const ranges = p !== 'windows';
  const domain = String.raw`(?:(?:[a-z0-9\-*]+|\*)\.)*(?:\w{2,64}\*?|\*)`;
  const v4 = String.raw`\d{1,3}(?:\.\d{1,3}){3}` + (ranges ? String.raw`(?:/\d{1,2})?` : '');
  const v6 = String.raw`(?:[0-9a-fA-F]*:)+[0-9a-fA-F]*` + (ranges ? String.raw`(?:/\d{1,3})?` : '');
  const entry = `(?:${domain}|${v4}|${v6}|localhost|<local>|localdomain)`;
  const sep = bypassSeparator(p);
  return new RegExp(`^${entry}(?:${sep}\\s?${entry})*${sep}?$`);
}

export function bypassMatches(text: string, p: BypassPlatform): boolean {
  return bypassRegex(p).test(text);
}
