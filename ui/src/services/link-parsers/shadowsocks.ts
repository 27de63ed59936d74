// ss:// and ssr:// share links.
import {
  cipher,
  compact,
  defaultName,
  entry,
  fragmentName,
  lenientBase64,
  lenientFlag,
  LinkError,
  parseQuery,
  type Query,
  stripBrackets,
  validPort,
  afterScheme,
  type Parser,
} from './readers';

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

export const URI_SS: Parser = (line) => {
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

export const URI_SSR: Parser = (line) => {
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
