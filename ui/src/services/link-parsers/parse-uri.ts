// Share links (ss://, vmess://, trojan://...) to proxy entries of the core's configuration.
import {
  type Authority,
  cipher,
  compact,
  defaultName,
  defaultPort,
  entry,
  flagOf,
  flow,
  fragmentName,
  integer,
  ipVersion,
  lenientBase64,
  lenientFlag,
  LinkError,
  list,
  notBlank,
  parseQuery,
  percentDecode,
  type ProxyEntry,
  type Query,
  splitAuthority,
  strictBool,
  stripBrackets,
  validPort,
} from './readers';

export { LinkError, type ProxyEntry } from './readers';

type Parser = (line: string) => ProxyEntry;

// The text after "scheme://", or a failure when the line is not one of the parser's schemes.
function afterScheme(line: string, schemes: string[], kind: string): string {
  const at = line.indexOf('://');
  if (at < 0 || !schemes.includes(line.slice(0, at).toLowerCase())) throw new LinkError(`Invalid ${kind} uri`);
  return line.slice(at + 3);
}

function authorityOf(line: string, schemes: string[], kind: string, needUser: boolean): Authority {
  const a = splitAuthority(afterScheme(line, schemes, kind));
  if (!a || (needUser && a.userinfo === undefined)) throw new LinkError(`Invalid ${kind} uri`);
  return a;
}

function firstOf(q: Query, ...keys: string[]): string | undefined {
  for (const k of keys) {
    const v = q.get(k);
    if (notBlank(v)) return v.trim();
  }
  return undefined;
}

// ---------------------------------------------------------------- ss

function ssPlugin(q: Query): { plugin?: string; 'plugin-opts'?: unknown } {
  const given = q.get('plugin');
  if (given !== undefined) {
    const [name, ...opts] = given.split(';');
    const o = new Map<string, string | true>();
    for (const option of opts) {
      const eq = option.indexOf('=');
      const key = eq < 0 ? option : option.slice(0, eq);
      const val = eq < 0 ? '' : option.slice(eq + 1);
      o.set(key, val === '' ? true : val);
    }
    const text = (k: string) => {
      const v = o.get(k);
      return typeof v === 'string' && v.trim() !== '' ? v : undefined;
    };
    if (name === 'obfs-local' || name === 'simple-obfs') {
      return { plugin: 'obfs', 'plugin-opts': compact({ mode: o.get('obfs'), host: text('obfs-host') }) ?? {} };
    }
    if (name === 'v2ray-plugin') {
      return {
        plugin: 'v2ray-plugin',
        'plugin-opts':
          compact({
            mode: 'websocket',
            host: text('obfs-host') ?? text('host'),
            path: text('path'),
            tls: o.get('tls'),
          }) ?? {},
      };
    }
    throw new LinkError(`Unsupported plugin option: ${name}`);
  }
  const v2 = q.get('v2ray-plugin');
  if (v2 !== undefined) {
    let opts: unknown = {};
    try {
      opts = JSON.parse(lenientBase64(v2));
    } catch (e) {
      console.warn('[URI_SS] v2ray-plugin JSON.parse failed:', e);
    }
    return { plugin: 'v2ray-plugin', 'plugin-opts': opts && typeof opts === 'object' ? opts : {} };
  }
  return {};
}

const URI_SS: Parser = (line) => {
  const rest = afterScheme(line, ['ss'], 'ss');
  const hash = rest.indexOf('#');
  const name = hash < 0 ? undefined : fragmentName(rest.slice(hash + 1));
  const beforeHash = hash < 0 ? rest : rest.slice(0, hash);
  const qm = beforeHash.indexOf('?');
  const q = parseQuery(qm < 0 ? '' : beforeHash.slice(qm + 1));
  let main = qm < 0 ? beforeHash : beforeHash.slice(0, qm);
  if (!main.includes('@')) main = lenientBase64(main);
  const at = main.lastIndexOf('@');
  if (at < 0) throw new LinkError("Invalid ss uri: missing '@'");
  const user = lenientBase64(main.slice(0, at));
  const colon = user.indexOf(':');
  const serverPart = main.slice(at + 1).split('/')[0];
  const pc = serverPart.lastIndexOf(':');
  if (pc < 0) throw new LinkError('Invalid ss uri: missing port');
  const port = validPort(serverPart.slice(pc + 1));
  if (port === undefined) throw new LinkError('Invalid ss uri: invalid port');
  const server = stripBrackets(serverPart.slice(0, pc));
  const plugin = ssPlugin(q);
  return entry({
    name: name ?? defaultName('SS', server, port),
    type: 'ss',
    server,
    port,
    cipher: cipher(colon < 0 ? undefined : user.slice(0, colon)),
    password: colon < 0 ? undefined : user.slice(colon + 1),
    ...plugin,
    'udp-over-tcp': q.has('uot') && lenientFlag(q.get('uot')) ? true : undefined,
    tfo: q.has('tfo') && lenientFlag(q.get('tfo')) ? true : undefined,
  });
};

// ---------------------------------------------------------------- ssr

const URI_SSR: Parser = (line) => {
  const text = lenientBase64(afterScheme(line, ['ssr'], 'ssr'));
  let cut = text.indexOf(':origin');
  if (cut < 0) cut = text.indexOf(':auth_');
  if (cut < 0) throw new LinkError('Invalid ssr uri');
  const hostPort = text.slice(0, cut);
  const pc = hostPort.lastIndexOf(':');
  if (pc < 0) throw new LinkError('Invalid ssr uri: missing port');
  const port = validPort(hostPort.slice(pc + 1));
  if (port === undefined) throw new LinkError('Invalid ssr uri: invalid port');
  const server = stripBrackets(hostPort.slice(0, pc));
  const after = text.slice(cut + 1);
  const qs = after.indexOf('/?');
  const [protocol, method, obfs, password] = (qs < 0 ? after : after.slice(0, qs)).split(':');
  const q = new Map<string, string>();
  for (const [k, v] of parseQuery(qs < 0 ? '' : after.slice(qs + 2))) {
    const t = v?.trim();
    if (t) q.set(k, t);
  }
  const decoded = (k: string) => {
    const v = q.get(k);
    if (v === undefined) return undefined;
    const d = lenientBase64(v).replace(/\s+/g, '');
    return d === '' ? undefined : d;
  };
  const remarks = q.get('remarks');
  return entry({
    name: (remarks !== undefined ? lenientBase64(remarks).trim() : '') || server,
    type: 'ssr',
    server,
    port,
    protocol,
    cipher: cipher(method),
    obfs,
    password: password === undefined ? undefined : lenientBase64(password),
    'protocol-param': decoded('protoparam'),
    'obfs-param': decoded('obfsparam'),
  });
};

// ---------------------------------------------------------------- vmess

type Rec = Record<string, unknown>;

function shadowrocketVmess(rest: string): Rec {
  const m = /^([^/?]+)\/?\?(.*)$/s.exec(rest);
  if (!m) return {};
  const rec: Rec = {};
  const base = /^(.+?):(.+)@(.+):(\d+)$/s.exec(lenientBase64(m[1]));
  if (base) Object.assign(rec, { scy: base[1], id: base[2], add: base[3], port: base[4] });
  for (const part of m[2].split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    if (eq < 0) {
      rec[part] = true;
      continue;
    }
    const v = percentDecode(part.slice(eq + 1));
    rec[part.slice(0, eq)] = v.includes(',') ? v.split(',') : v;
  }
  return rec;
}

function vmessCommaForm(text: string): ProxyEntry {
  const pieces = text.split(',').map((s) => s.trim());
  const opt = new Map<string, string>();
  for (const p of pieces) {
    const eq = p.indexOf('=');
    if (eq >= 0) opt.set(p.slice(0, eq).trim(), p.slice(eq + 1).trim());
  }
  const server = stripBrackets(pieces[1] ?? '');
  const port = validPort(pieces[2]);
  if (port === undefined) throw new LinkError('Invalid vmess uri: invalid port');
  const quoted = (v: string | undefined) =>
    v && v.length >= 2 && v.startsWith('"') && v.endsWith('"') ? v.slice(1, -1) : undefined;
  const obfs = opt.get('obfs');
  const e: ProxyEntry = {
    name: pieces[0].split('=')[0].trim(),
    type: 'vmess',
    server,
    port,
    cipher: cipher(notBlank(pieces[3]) ? pieces[3] : 'auto'),
    uuid: quoted(pieces[4]) ?? '',
    alterId: 0,
    tls: obfs === 'wss',
    udp: strictBool(opt.get('udp-relay')),
    tfo: strictBool(opt.get('fast-open')),
    'skip-cert-verify': opt.has('tls-verification') ? !strictBool(opt.get('tls-verification')) : undefined,
  };
  if (obfs !== undefined) {
    if (obfs !== 'ws' && obfs !== 'wss') throw new LinkError(`Unsupported obfs: ${obfs}`);
    const host = /Host:\s*([A-Za-z0-9.-]+)/.exec(opt.get('obfs-header') ?? '');
    e.network = 'ws';
    e['ws-opts'] = { path: quoted(opt.get('obfs-path')) ?? '/', headers: { Host: host ? host[1] : '' } };
  }
  return entry(e);
}

const first = (v: unknown): unknown => (Array.isArray(v) ? v[0] : v);
const truthyTls = (v: unknown) => v === 'tls' || v === '1' || v === 'true' || v === true || v === 1;

const URI_VMESS: Parser = (line) => {
  const rest = afterScheme(line, ['vmess'], 'vmess');
  const decoded = lenientBase64(rest);
  if (/=\s*vmess/.test(decoded)) return vmessCommaForm(decoded);
  let rec: Rec;
  try {
    const parsed: unknown = JSON.parse(decoded);
    rec = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Rec) : {};
  } catch (e) {
    console.warn('[URI_VMESS] JSON.parse(content) failed, falling back to Shadowrocket parsing:', e);
    rec = shadowrocketVmess(rest);
  }
  const server = stripBrackets(String(rec.add ?? ''));
  const port = validPort(rec.port);
  if (port === undefined) throw new LinkError('Invalid vmess uri: invalid port');
  const named = [rec.ps, rec.remarks, rec.remark].find(notBlank) as string | undefined;
  const tls = truthyTls(rec.tls);
  const e: ProxyEntry = {
    name: named?.trim() ?? defaultName('VMess', server, port),
    type: 'vmess',
    server,
    port,
    uuid: rec.id,
    alterId: integer(rec.aid) ?? integer(rec.alterId) ?? 0,
    cipher: cipher(rec.scy ?? 'auto'),
    tls,
    'skip-cert-verify': rec.verify_cert !== undefined ? !strictBool(rec.verify_cert) : undefined,
    servername: tls && notBlank(rec.sni) ? rec.sni : undefined,
  };

  const { net, obfs, type } = rec;
  let network: string | undefined;
  let upgrade = false;
  if (net === 'ws' || obfs === 'websocket') network = 'ws';
  else if (net === 'http' || obfs === 'http' || type === 'http') network = 'http';
  else if (net === 'grpc') network = 'grpc';
  else if (net === 'httpupgrade') {
    network = 'ws';
    upgrade = true;
  } else if (net === 'h2') network = 'h2';

  if (network) {
    let rawHost = rec.host ?? rec.obfsParam;
    if (typeof rawHost === 'string' && rawHost.trim().startsWith('{')) {
      try {
        const j = JSON.parse(rawHost) as Rec;
        if (j && typeof j === 'object' && 'Host' in j) rawHost = j.Host;
      } catch (err) {
        console.warn('[URI_VMESS] transportHost JSON.parse failed:', err);
      }
    }
    const hostV = first(rawHost);
    const pathV = first(rec.path);
    const host = notBlank(hostV) ? hostV : undefined;
    const path = notBlank(pathV) ? pathV : undefined;
    const asList = (v: unknown): string[] =>
      Array.isArray(v) ? v.map((x) => String(x).trim()).filter(Boolean) : notBlank(v) ? [v] : [];
    if (network === 'grpc') {
      if (host || path) {
        e.network = 'grpc';
        if (path) e['grpc-opts'] = { 'grpc-service-name': path };
      }
    } else if (network === 'h2') {
      if (host || path) {
        e.network = 'h2';
        e['h2-opts'] = compact({ host, path }) ?? {};
      }
    } else if (network === 'http') {
      const paths = asList(rec.path);
      const hosts = asList(rawHost);
      e.network = 'http';
      e['http-opts'] = entry({ path: paths.length ? paths : ['/'], headers: hosts.length ? { Host: hosts } : undefined });
    } else if (host || path || upgrade) {
      e.network = 'ws';
      e['ws-opts'] = entry({
        path,
        headers: host ? { Host: host } : undefined,
        'v2ray-http-upgrade': upgrade || undefined,
        'v2ray-http-upgrade-fast-open': upgrade || undefined,
      });
    }
    if (tls && e.servername === undefined && host && e.network) e.servername = host;
  }
  return entry(e);
};

// ---------------------------------------------------------------- vless

const URI_VLESS: Parser = (line) => {
  const rest = afterScheme(line, ['vless'], 'vless');
  const split = (text: string): Authority => {
    const a = splitAuthority(text);
    if (!a || a.userinfo === undefined) throw new LinkError('Invalid vless uri');
    if (a.port === undefined) throw new LinkError('Invalid vless uri: missing port');
    if (validPort(a.port) === undefined) throw new LinkError('Invalid vless uri: invalid port');
    return a;
  };
  let a: Authority;
  let b64 = false;
  try {
    a = split(rest);
  } catch {
    const m = /^([^?]+)\?(.*)$/s.exec(rest);
    if (!m) throw new LinkError('Invalid vless uri');
    a = split(`${lenientBase64(m[1])}?${m[2]}`);
    b64 = true;
  }
  const q = parseQuery(a.query, true);
  const port = validPort(a.port) as number;
  let uuid = percentDecode(a.userinfo as string);
  if (b64) uuid = uuid.slice(uuid.indexOf(':') + 1);
  const name = fragmentName(a.fragment) ?? firstOf(q, 'remarks', 'remark') ?? defaultName('VLESS', a.host, port);
  let security = q.get('security');
  let tls = security !== undefined && security !== 'none';
  if (b64 && strictBool(q.get('tls'))) {
    tls = true;
    if (!security) security = 'reality';
  }
  const enc = q.get('encryption');
  const e: ProxyEntry = {
    name,
    type: 'vless',
    server: a.host,
    port,
    uuid,
    encryption: enc === undefined ? undefined : enc === 'none' ? '' : enc,
    tls,
    servername: q.get('sni') ?? q.get('peer'),
    flow: flow(q.get('flow')),
    'client-fingerprint': q.get('fp'),
    alpn: list(q.get('alpn')),
    'skip-cert-verify': flagOf(q, 'allowInsecure'),
  };
  if (security === 'reality') e['reality-opts'] = compact({ 'public-key': q.get('pbk'), 'short-id': q.get('sid') }) ?? {};

  let network = 'tcp';
  let upgrade = false;
  const type = q.get('type');
  if (q.get('headerType') === 'http') network = 'http';
  else if (type === 'websocket' || (b64 && type === 'sw')) network = 'ws';
  else if (type === 'httpupgrade') {
    network = 'ws';
    upgrade = true;
  } else if (type && ['tcp', 'ws', 'http', 'grpc', 'h2', 'xhttp'].includes(type)) network = type;
  e.network = network;

  if (network !== 'tcp') {
    const hostRaw = q.get('host') ?? q.get('obfsParam');
    const host = notBlank(hostRaw) ? hostRaw : undefined;
    const pathRaw = q.get('path');
    const path = notBlank(pathRaw) ? pathRaw : undefined;
    if (network === 'grpc') {
      if (path) e['grpc-opts'] = { 'grpc-service-name': path };
    } else if (network === 'h2') {
      e['h2-opts'] = compact({ host, path }) ?? {};
    } else if (network === 'http') {
      e['http-opts'] = entry({ path: path ? [path] : undefined, headers: host ? { Host: [host] } : undefined });
    } else if (network === 'ws') {
      let headers: unknown = host ? { Host: host } : undefined;
      if (host && q.has('obfsParam')) {
        try {
          const j: unknown = JSON.parse(host);
          if (j && typeof j === 'object' && !Array.isArray(j)) headers = j;
        } catch (err) {
          console.warn('[URI_VLESS] host JSON.parse failed:', err);
        }
      }
      e['ws-opts'] = entry({
        headers,
        path,
        'v2ray-http-upgrade': upgrade || undefined,
        'v2ray-http-upgrade-fast-open': upgrade || undefined,
      });
    } else if (network === 'xhttp') {
      e['xhttp-opts'] = compact({ host, path, mode: notBlank(q.get('mode')) ? q.get('mode') : undefined }) ?? {};
    }
    if (tls && e.servername === undefined) {
      if (network === 'ws') {
        const h = ((e['ws-opts'] as ProxyEntry).headers as Record<string, unknown> | undefined)?.Host;
        if (notBlank(h)) e.servername = h;
      } else if (network === 'http') {
        const h = ((e['http-opts'] as ProxyEntry).headers as { Host?: string[] } | undefined)?.Host?.[0];
        if (h) e.servername = h;
      } else if (network === 'h2') {
        const h = (e['h2-opts'] as { host?: string }).host;
        if (h) e.servername = h;
      }
    }
  }
  return entry(e);
};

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
