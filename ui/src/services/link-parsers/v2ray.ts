// vmess:// (its JSON, comma and Shadowrocket forms) and vless:// share links.
import {
  type Authority,
  cipher,
  compact,
  defaultName,
  entry,
  flagOf,
  flow,
  fragmentName,
  integer,
  lenientBase64,
  LinkError,
  list,
  notBlank,
  parseQuery,
  percentDecode,
  type ProxyEntry,
  splitAuthority,
  strictBool,
  stripBrackets,
  validPort,
  afterScheme,
  firstOf,
  type Parser,
} from './readers';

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

export const URI_VMESS: Parser = (line) => {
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

export const URI_VLESS: Parser = (line) => {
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
