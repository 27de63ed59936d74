// The DNS override document: its defaults, the form over it, and the conversions between the
// form's texts, the document and the editor's YAML.
import yaml from 'js-yaml';

export type DnsDocument = { dns: Record<string, unknown>; hosts: Record<string, unknown> } & Record<string, unknown>;

export const defaultDnsDocument = (): DnsDocument => ({
  dns: {
    enable: true,
    listen: ':53',
    'enhanced-mode': 'fake-ip',
    'fake-ip-range': '198.18.0.1/16',
    'fake-ip-range6': 'fdfe:dcba:9876::1/64',
    'fake-ip-filter-mode': 'blacklist',
    'prefer-h3': false,
    'respect-rules': false,
    'use-hosts': false,
    'use-system-hosts': false,
    ipv6: true,
    'fake-ip-filter': [
      '*.lan',
      '*.local',
      '*.arpa',
      'time.*.com',
      'ntp.*.com',
      // Repeated on purpose: the stored default has always carried it twice.
      'time.*.com',
      '+.market.xiaomi.com',
      'localhost.ptlogin2.qq.com',
      '*.msftncsi.com',
      'www.msftconnecttest.com',
    ],
    'default-nameserver': ['system', '223.6.6.6', '8.8.8.8', '2400:3200::1', '2001:4860:4860::8888'],
    nameserver: ['8.8.8.8', 'https://doh.pub/dns-query', 'https://dns.alidns.com/dns-query'],
    fallback: [],
    'nameserver-policy': {},
    'proxy-server-nameserver': [],
    'direct-nameserver': [],
    'direct-nameserver-follow-policy': false,
    'fallback-filter': {
      geoip: true,
      'geoip-code': 'CN',
      ipcidr: ['240.0.0.0/4', '0.0.0.0/32'],
      domain: ['+.google.com', '+.facebook.com', '+.youtube.com'],
    },
  },
  hosts: {},
});

export interface DnsForm {
  enable: boolean;
  listen: string;
  enhancedMode: 'fake-ip' | 'redir-host';
  fakeIpRange: string;
  fakeIpRange6: string;
  fakeIpFilterMode: 'blacklist' | 'whitelist';
  preferH3: boolean;
  respectRules: boolean;
  useHosts: boolean;
  useSystemHosts: boolean;
  ipv6: boolean;
  directNameserverFollowPolicy: boolean;
  fakeIpFilter: string;
  defaultNameserver: string;
  nameserver: string;
  fallback: string;
  proxyServerNameserver: string;
  directNameserver: string;
  nameserverPolicy: string;
  fallbackGeoip: boolean;
  fallbackGeoipCode: string;
  fallbackIpcidr: string;
  fallbackDomain: string;
  hosts: string;
}

export function listFromText(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

const textFromList = (list: string[]) => list.join(', ');

const valueText = (v: unknown) => (Array.isArray(v) ? v.map(String).join(';') : String(v ?? ''));

// Both the policy and the hosts are written as key=value, several values joined by ";".
export function mappingToText(m: Record<string, unknown>): string {
  return Object.entries(m)
    .map(([k, v]) => `${k}=${valueText(v)}`)
    .join(', ');
}

export function policyFromText(text: string): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  const entry = /([^=,]+?)\s*=\s*([^,]+)/g;
  for (const m of text.matchAll(entry)) {
    const key = m[1].trim();
    if (key === '') continue;
    out[key] = m[2].split(';').map((s) => s.trim());
  }
  return out;
}

export function hostsFromText(text: string): Record<string, string | string[]> {
  const out: Record<string, string | string[]> = {};
  for (const part of text.split(',')) {
    const pieces = part.trim().split('=');
    if (pieces.length < 2) continue;
    const key = pieces[0].trim();
    const value = pieces.slice(1).join('=').trim();
    out[key] = value.includes(';')
      ? value
          .split(';')
          .map((s) => s.trim())
          .filter((s) => s !== '')
      : value;
  }
  return out;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function listOf(v: unknown, fallback: unknown): string[] {
  if (Array.isArray(v)) return v.map(String);
  if (typeof v === 'string') return [v];
  return (fallback as string[]) ?? [];
}

export function formFromDocument(doc: unknown): DnsForm {
  const d = defaultDnsDocument();
  const src = isRecord(doc) ? doc : {};
  const dns = isRecord(src.dns) ? src.dns : {};
  const ff = isRecord(dns['fallback-filter']) ? dns['fallback-filter'] : {};
  const dff = d.dns['fallback-filter'] as Record<string, unknown>;
  const get = (k: string) => (k in dns ? dns[k] : d.dns[k]);
  const bool = (k: string) => Boolean(get(k));
  const text = (k: string) => String(get(k) ?? '');
  const list = (k: string) => textFromList(listOf(dns[k], d.dns[k]));
  const policy = isRecord(dns['nameserver-policy']) ? dns['nameserver-policy'] : {};
  const hosts = isRecord(src.hosts) ? src.hosts : {};
  return {
    enable: bool('enable'),
    listen: text('listen'),
    enhancedMode: get('enhanced-mode') === 'redir-host' ? 'redir-host' : 'fake-ip',
    fakeIpRange: text('fake-ip-range'),
    fakeIpRange6: text('fake-ip-range6'),
    fakeIpFilterMode: get('fake-ip-filter-mode') === 'whitelist' ? 'whitelist' : 'blacklist',
    preferH3: bool('prefer-h3'),
    respectRules: bool('respect-rules'),
    useHosts: bool('use-hosts'),
    useSystemHosts: bool('use-system-hosts'),
    ipv6: bool('ipv6'),
    directNameserverFollowPolicy: bool('direct-nameserver-follow-policy'),
    fakeIpFilter: list('fake-ip-filter'),
    defaultNameserver: list('default-nameserver'),
    nameserver: list('nameserver'),
    fallback: list('fallback'),
    proxyServerNameserver: list('proxy-server-nameserver'),
    directNameserver: list('direct-nameserver'),
    nameserverPolicy: mappingToText(policy),
    fallbackGeoip: Boolean('geoip' in ff ? ff.geoip : dff.geoip),
    fallbackGeoipCode: String(('geoip-code' in ff ? ff['geoip-code'] : dff['geoip-code']) ?? ''),
    fallbackIpcidr: textFromList(listOf(ff.ipcidr, dff.ipcidr)),
    fallbackDomain: textFromList(listOf(ff.domain, dff.domain)),
    hosts: mappingToText(hosts),
  };
}

export function documentFromForm(f: DnsForm): DnsDocument {
  return {
    dns: {
      enable: f.enable,
      listen: f.listen,
      'enhanced-mode': f.enhancedMode,
      'fake-ip-range': f.fakeIpRange,
      'fake-ip-range6': f.fakeIpRange6,
      'fake-ip-filter-mode': f.fakeIpFilterMode,
      'prefer-h3': f.preferH3,
      'respect-rules': f.respectRules,
      'use-hosts': f.useHosts,
      'use-system-hosts': f.useSystemHosts,
      ipv6: f.ipv6,
      'fake-ip-filter': listFromText(f.fakeIpFilter),
      'default-nameserver': listFromText(f.defaultNameserver),
      nameserver: listFromText(f.nameserver),
      'nameserver-policy': policyFromText(f.nameserverPolicy),
      'direct-nameserver-follow-policy': f.directNameserverFollowPolicy,
      'fallback-filter': {
        geoip: f.fallbackGeoip,
        'geoip-code': f.fallbackGeoipCode,
        ipcidr: listFromText(f.fallbackIpcidr),
        domain: listFromText(f.fallbackDomain),
      },
      fallback: listFromText(f.fallback),
      'proxy-server-nameserver': listFromText(f.proxyServerNameserver),
      'direct-nameserver': listFromText(f.directNameserver),
    },
    hosts: hostsFromText(f.hosts),
  };
}

export const yamlOf = (doc: unknown) => yaml.dump(doc, { forceQuotes: true, quotingType: '"', lineWidth: -1 });

// What the dialog shows when it opens: a stored text is normalised through the form, so both
// modes start from the same content; a text that parses to nothing goes to the editor as it is.
export function openingState(stored: string | null): { form: DnsForm | null; editor: string } {
  if (stored === null) {
    const d = defaultDnsDocument();
    return { form: formFromDocument(d), editor: yamlOf(d) };
  }
  const parsed = yaml.load(stored);
  if (parsed === undefined || parsed === null) return { form: null, editor: stored };
  const form = formFromDocument(parsed);
  return { form, editor: yamlOf(documentFromForm(form)) };
}

// The advanced mode's text as the document to store: only a mapping or a list will do.
export function documentFromEditor(text: string): unknown {
  let parsed: unknown;
  try {
    parsed = yaml.load(text);
  } catch {
    throw new Error('invalid');
  }
  if (typeof parsed !== 'object' || parsed === null) throw new Error('invalid');
  return parsed;
}

// The core's complaint cut down to its error lines, each reduced to its msg="…" text.
export function validationMessage(outcome: { status: string; message?: string }, skipped: string): string {
  const message = outcome.status === 'invalid' ? String(outcome.message ?? '') : skipped;
  if (!message.includes('level=error')) return message;
  const picked = message
    .split('\n')
    .filter((l) => l.includes('level=error') || l.includes('level=fatal') || l.includes('failed'))
    .map((l) => /msg="(.*?)"/.exec(l)?.[1] ?? l);
  return picked.length > 0 ? picked.join(', ') : message;
}

type DnsOverrideEntry = { enabled?: unknown } | undefined;

// Whether the override is on for the current profile; without a current profile it is off.
export function dnsOverrideOn(settings: { [k: string]: unknown } | undefined, currentUid: string | null | undefined): boolean {
  if (!currentUid) return false;
  const perProfile = settings?.profile_dns_settings as Record<string, DnsOverrideEntry> | null | undefined;
  const entry = perProfile?.[currentUid];
  if (entry && typeof entry.enabled === 'boolean') return entry.enabled;
  return Boolean(settings?.enable_dns_settings ?? false);
}
