// Share links (ss://, vmess://, trojan://...) to proxy entries of the core's configuration.
import {
  defaultName,
  defaultPort,
  entry,
  flagOf,
  fragmentName,
  integer,
  ipVersion,
  lenientFlag,
  LinkError,
  list,
  notBlank,
  parseQuery,
  percentDecode,
  type ProxyEntry,
  stripBrackets,
  authorityOf,
  type Parser,
} from './readers';
import { URI_SS, URI_SSR } from './shadowsocks';
import { URI_VLESS, URI_VMESS } from './v2ray';

export { LinkError, type ProxyEntry } from './readers';

// ---------------------------------------------------------------- trojan

const URI_TROJAN: Parser = (line) => {
  const a = authorityOf(line, ['trojan'], 'trojan', true);
  const q = parseQuery(a.query, true);
  const port = defaultPort(a.port);
  const type = q.get('type');
  const network = type && ['ws', 'grpc', 'h2', 'tcp'].includes(type) ? type : undefined;
  const host = q.get('host');
  const path = q.get('path');
  const enc = q.get('encryption')?.split(';');
  return entry({
    name: fragmentName(a.fragment) ?? defaultName('Trojan', a.host, port),
    type: 'trojan',
    server: a.host,
    port,
    password: percentDecode(a.userinfo as string),
    network,
    alpn: list(q.get('alpn')),
    sni: q.get('sni'),
    'skip-cert-verify': flagOf(q, 'skip-cert-verify'),
    fingerprint: q.get('fingerprint') ?? q.get('fp'),
    'ss-opts': enc?.length === 3 ? { enabled: true, method: enc[1], password: enc[2] } : undefined,
    'client-fingerprint': q.get('client-fingerprint'),
    'ws-opts':
      network === 'ws'
        ? entry({
            headers: notBlank(host) ? { Host: host } : undefined,
            path: notBlank(path) ? path : undefined,
          })
        : undefined,
    'grpc-opts': network === 'grpc' && notBlank(path) ? { 'grpc-service-name': path } : undefined,
  });
};

// ---------------------------------------------------------------- anytls

const URI_ANYTLS: Parser = (line) => {
  const a = authorityOf(line, ['anytls'], 'anytls', false);
  if (a.host === '') throw new LinkError('Invalid anytls uri');
  const q = parseQuery(a.query, true);
  const port = defaultPort(a.port);
  const user = a.userinfo === undefined ? undefined : percentDecode(a.userinfo);
  const alpn = q
    .get('alpn')
    ?.split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  const skipKey = q.has('skip-cert-verify') ? 'skip-cert-verify' : 'insecure';
  return entry({
    name: fragmentName(a.fragment) ?? defaultName('AnyTLS', a.host, port),
    type: 'anytls',
    server: a.host,
    port,
    password: user === undefined ? undefined : user.includes(':') ? user.slice(user.indexOf(':') + 1) : user,
    sni: q.get('sni'),
    alpn: alpn?.length ? alpn : undefined,
    fingerprint: q.get('fingerprint') ?? q.get('hpkp'),
    'client-fingerprint': q.get('client-fingerprint') ?? q.get('fp'),
    'skip-cert-verify': flagOf(q, skipKey),
    udp: flagOf(q, 'udp') ?? true,
    'idle-session-check-interval': integer(q.get('idle-session-check-interval')),
    'idle-session-timeout': integer(q.get('idle-session-timeout')),
    'min-idle-session': integer(q.get('min-idle-session')),
  });
};

// ---------------------------------------------------------------- hysteria

const URI_HYSTERIA: Parser = (line) => {
  const a = authorityOf(line, ['hysteria', 'hy'], 'hysteria', false);
  const q = parseQuery(a.query, true);
  const port = defaultPort(a.port);
  const e: ProxyEntry = {
    name: fragmentName(a.fragment) ?? defaultName('Hysteria', a.host, port),
    type: 'hysteria',
    server: a.host,
    port,
  };
  const text: Record<string, string> = {
    auth: 'auth-str',
    mport: 'ports',
    obfsParam: 'obfs',
    upmbps: 'up',
    downmbps: 'down',
    ca: 'ca',
    'ca-str': 'ca-str',
    fingerprint: 'fingerprint',
    protocol: 'protocol',
    sni: 'sni',
  };
  for (const [key, value] of q) {
    if (key === 'insecure') e['skip-cert-verify'] = lenientFlag(value);
    else if (key === 'fast-open') e['fast-open'] = lenientFlag(value);
    else if (key === 'disable-mtu-discovery') e['disable-mtu-discovery'] = lenientFlag(value);
    else if (key === 'obfs') {
      if (value !== undefined) e.obfs = value;
    } else if (!value) continue;
    else if (key === 'alpn') e.alpn = list(value);
    else if (key === 'peer') e.sni ??= value;
    else if (key === 'recv-window-conn' || key === 'recv-window') e[key] = integer(value);
    else if (key in text) e[text[key]] = value;
  }
  e.protocol ??= 'udp';
  return entry(e);
};

// ---------------------------------------------------------------- hysteria2

const URI_HYSTERIA2: Parser = (line) => {
  const a = authorityOf(line, ['hysteria2', 'hy2'], 'hysteria2', true);
  const q = parseQuery(a.query, true);
  const port = defaultPort(a.port);
  const obfs = q.get('obfs');
  return entry({
    name: fragmentName(a.fragment) ?? defaultName('Hysteria2', a.host, port),
    type: 'hysteria2',
    server: a.host,
    port,
    password: percentDecode(a.userinfo as string),
    sni: q.get('sni') ?? q.get('peer'),
    obfs: obfs !== undefined && obfs !== 'none' ? obfs : undefined,
    ports: q.get('mport'),
    'obfs-password': q.get('obfs-password'),
    'skip-cert-verify': flagOf(q, 'insecure'),
    tfo: flagOf(q, 'fastopen'),
    fingerprint: q.get('pinSHA256'),
  });
};

// ---------------------------------------------------------------- tuic

const URI_TUIC: Parser = (line) => {
  const a = authorityOf(line, ['tuic'], 'tuic', true);
  const user = a.userinfo as string;
  const colon = user.indexOf(':');
  if (colon < 0) throw new LinkError('Invalid tuic uri');
  const q = parseQuery(a.query, true);
  const port = defaultPort(a.port);
  const skipKey = q.has('skip-cert-verify') ? 'skip-cert-verify' : 'allow-insecure';
  return entry({
    name: fragmentName(a.fragment) ?? defaultName('TUIC', a.host, port),
    type: 'tuic',
    server: a.host,
    port,
    uuid: user.slice(0, colon),
    password: percentDecode(user.slice(colon + 1)),
    token: q.get('token'),
    ip: q.get('ip'),
    'heartbeat-interval': integer(q.get('heartbeat-interval')),
    alpn: list(q.get('alpn')),
    'disable-sni': flagOf(q, 'disable-sni'),
    'reduce-rtt': flagOf(q, 'reduce-rtt'),
    'request-timeout': integer(q.get('request-timeout')),
    'udp-relay-mode': q.get('udp-relay-mode'),
    'congestion-controller': q.get('congestion-controller'),
    'max-udp-relay-packet-size': integer(q.get('max-udp-relay-packet-size')),
    'fast-open': flagOf(q, 'fast-open'),
    'skip-cert-verify': flagOf(q, skipKey),
    'max-open-streams': integer(q.get('max-open-streams')),
    sni: q.get('sni'),
  });
};

// ---------------------------------------------------------------- wireguard

const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

export function isIPv4(s: string): boolean {
  return IPV4.test(s);
}

export function isIPv6(s: string): boolean {
  if (!s.includes(':') || !/^[0-9A-Fa-f:.]+$/.test(s)) return false;
  let body = s;
  let groupsNeeded = 8;
  const lastColon = s.lastIndexOf(':');
  if (s.slice(lastColon + 1).includes('.')) {
    if (!IPV4.test(s.slice(lastColon + 1))) return false;
    body = s.slice(0, lastColon + 1) + '0:0';
    groupsNeeded = 8;
  }
  const halves = body.split('::');
  if (halves.length > 2) return false;
  const groups = (h: string) => (h === '' ? [] : h.split(':'));
  const parts = halves.flatMap(groups);
  if (!parts.every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g))) return false;
  return halves.length === 2 ? parts.length < groupsNeeded : parts.length === groupsNeeded;
}

const URI_WIREGUARD: Parser = (line) => {
  const a = authorityOf(line, ['wireguard', 'wg'], 'wireguard', false);
  const q = parseQuery(a.query, true);
  const port = defaultPort(a.port);
  const e: ProxyEntry = {
    name: fragmentName(a.fragment) ?? defaultName('WireGuard', a.host, port),
    type: 'wireguard',
    server: a.host,
    port,
    'private-key': a.userinfo === undefined ? undefined : percentDecode(a.userinfo),
    udp: true,
  };
  for (const [key, value] of q) {
    if (key === 'udp') e.udp = lenientFlag(value);
    else if (key === 'remote-dns-resolve') e['remote-dns-resolve'] = lenientFlag(value);
    else if (!value) continue;
    else if (key === 'address' || key === 'ip') {
      for (const raw of value.split(',')) {
        const addr = stripBrackets(raw.trim().replace(/\/\d+$/, ''));
        if (isIPv4(addr)) e.ip = addr;
        else if (isIPv6(addr)) e.ipv6 = addr;
      }
    } else if (key === 'publickey' || key === 'public-key') e['public-key'] = value;
    else if (key === 'allowed-ips') e['allowed-ips'] = list(value);
    else if (key === 'pre-shared-key') e['pre-shared-key'] = value;
    else if (key === 'reserved') {
      const parts = value.split(',').map((s) => integer(s.trim()));
      if (parts.length === 3 && parts.every((n) => n !== undefined)) e.reserved = parts;
    } else if (key === 'mtu') e.mtu = integer(value);
    else if (key === 'dialer-proxy') e['dialer-proxy'] = value;
    else if (key === 'dns') e.dns = list(value);
  }
  return entry(e);
};

// ---------------------------------------------------------------- http and socks

function userPass(userinfo: string | undefined): { username?: string; password?: string } {
  if (userinfo === undefined) return {};
  const u = percentDecode(userinfo);
  const c = u.indexOf(':');
  return c < 0 ? { username: u } : { username: u.slice(0, c), password: u.slice(c + 1) };
}

function httpLike(line: string, schemes: string[], kind: string, type: string, prefix: string): ProxyEntry {
  const a = authorityOf(line, schemes, kind, false);
  const q = parseQuery(a.query, true);
  const port = defaultPort(a.port);
  return entry({
    name: fragmentName(a.fragment) ?? defaultName(prefix, a.host, port),
    type,
    server: a.host,
    port,
    ...userPass(a.userinfo),
    tls: flagOf(q, 'tls'),
    fingerprint: q.get('fingerprint'),
    'skip-cert-verify': flagOf(q, 'skip-cert-verify'),
    'ip-version': ipVersion(q.get('ip-version')),
    udp: type === 'socks5' ? flagOf(q, 'udp') : undefined,
  });
}

const URI_HTTP: Parser = (line) => httpLike(line, ['http', 'https'], 'http', 'http', 'HTTP');
const URI_SOCKS: Parser = (line) => httpLike(line, ['socks5', 'socks'], 'socks', 'socks5', 'SOCKS5');

// ---------------------------------------------------------------- dispatch

const PARSERS: Record<string, Parser> = {
  ss: URI_SS,
  ssr: URI_SSR,
  vmess: URI_VMESS,
  vless: URI_VLESS,
  trojan: URI_TROJAN,
  anytls: URI_ANYTLS,
  hysteria2: URI_HYSTERIA2,
  hy2: URI_HYSTERIA2,
  hysteria: URI_HYSTERIA,
  hy: URI_HYSTERIA,
  tuic: URI_TUIC,
  wireguard: URI_WIREGUARD,
  wg: URI_WIREGUARD,
  http: URI_HTTP,
  https: URI_HTTP,
  socks5: URI_SOCKS,
  socks: URI_SOCKS,
};

// One share link to one proxy entry; throws a LinkError whose message names what is wrong.
export function parseUri(input: string): ProxyEntry {
  let line = input.trim();
  let scheme: string;
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(line);
  if (m) {
    scheme = m[1].toLowerCase();
    line = scheme + line.slice(m[1].length);
  } else {
    const at = line.indexOf('://');
    scheme = (at < 0 ? line : line.slice(0, at)).toLowerCase();
  }
  const parser = Object.prototype.hasOwnProperty.call(PARSERS, scheme) ? PARSERS[scheme] : undefined;
  if (!parser) throw new LinkError(`Unknown uri type: ${scheme}`);
  return parser(line);
}
