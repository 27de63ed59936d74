import { describe, expect, it, vi } from 'vitest';

import { LinkError, parseUri } from './parse-uri';
import { lenientBase64, splitAuthority } from './readers';

const b64 = (s: string) => Buffer.from(s).toString('base64');
const b64url = (s: string) => Buffer.from(s).toString('base64url');
const vmess = (rec: object) => `vmess://${b64(JSON.stringify(rec))}`;

// Unreadable JSON inside a link is logged by design; keep the test output quiet.
vi.spyOn(console, 'warn').mockImplementation(() => {});

describe('lenient Base64', () => {
  it.each([
    ['standard with padding', b64('aes-256-gcm:pass'), 'aes-256-gcm:pass'],
    ['URL-safe without padding', b64url('a?b>c:~~~'), 'a?b>c:~~~'],
    ['wrapped over lines', `${b64('hello world').slice(0, 6)}\n  ${b64('hello world').slice(6)}`, 'hello world'],
    ['UTF-8 text', b64('香港 01'), '香港 01'],
    ['plain text passes through', 'aes-256-gcm:pass', 'aes-256-gcm:pass'],
    ['bytes that are not UTF-8 pass through', 'abc', 'abc'],
    ['control characters pass through', b64('a\u0001b'), b64('a\u0001b')],
  ])('%s', (_, input, out) => {
    expect(lenientBase64(input)).toBe(out);
  });
});

describe('authority split', () => {
  it('reads userinfo, bracketed host, port, query and fragment', () => {
    expect(splitAuthority('u:p@[fd00::1]:8443/?a=1#n')).toEqual({
      userinfo: 'u:p',
      host: 'fd00::1',
      port: '8443',
      query: 'a=1',
      fragment: 'n',
    });
  });
  it('ignores a blank userinfo and refuses a port that is not digits', () => {
    expect(splitAuthority(' @h:1')?.userinfo).toBeUndefined();
    expect(splitAuthority('u@h:abc')).toBeNull();
  });
});

// Each row: the link and the entry it must give (compared whole).
const VALID: [string, string, Record<string, unknown>][] = [
  [
    'ss, userinfo in Base64',
    `ss://${b64('aes-256-gcm:pass')}@1.2.3.4:8388#HK%2001`,
    { name: 'HK 01', type: 'ss', server: '1.2.3.4', port: 8388, cipher: 'aes-256-gcm', password: 'pass' },
  ],
  [
    'ss, userinfo in plain text',
    'ss://aes-256-gcm:pass@1.2.3.4:8388#HK%2001',
    { name: 'HK 01', type: 'ss', server: '1.2.3.4', port: 8388, cipher: 'aes-256-gcm', password: 'pass' },
  ],
  [
    'ss, URL-safe unpadded userinfo',
    `ss://${b64url('aes-256-gcm:pass')}@1.2.3.4:8388`,
    { name: 'SS 1.2.3.4:8388', type: 'ss', server: '1.2.3.4', port: 8388, cipher: 'aes-256-gcm', password: 'pass' },
  ],
  [
    'ss, all Base64 after the scheme',
    `ss://${b64('chacha20-poly1305:p@w@h.example.com:443')}#all`,
    { name: 'all', type: 'ss', server: 'h.example.com', port: 443, cipher: 'chacha20-ietf-poly1305', password: 'p@w' },
  ],
  [
    'ss, unknown cipher and options',
    'ss://rot13:x@h:1?uot=1&tfo',
    { name: 'SS h:1', type: 'ss', server: 'h', port: 1, cipher: 'auto', password: 'x', 'udp-over-tcp': true, tfo: true },
  ],
  ['ss, userinfo without ":"', 'ss://justaword@h:1', { name: 'SS h:1', type: 'ss', server: 'h', port: 1, cipher: 'none' }],
  [
    'ss, simple-obfs plugin',
    'ss://aes-128-gcm:p@h:80?plugin=simple-obfs%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com',
    {
      name: 'SS h:80',
      type: 'ss',
      server: 'h',
      port: 80,
      cipher: 'aes-128-gcm',
      password: 'p',
      plugin: 'obfs',
      'plugin-opts': { mode: 'http', host: 'cdn.example.com' },
    },
  ],
  [
    'ss, v2ray-plugin with tls flag and host',
    'ss://aes-128-gcm:p@h:443?plugin=v2ray-plugin%3Btls%3Bhost%3Dw.example.com%3Bpath%3D%2Fws',
    {
      name: 'SS h:443',
      type: 'ss',
      server: 'h',
      port: 443,
      cipher: 'aes-128-gcm',
      password: 'p',
      plugin: 'v2ray-plugin',
      'plugin-opts': { mode: 'websocket', host: 'w.example.com', path: '/ws', tls: true },
    },
  ],
  [
    'ss, v2ray-plugin JSON in Base64, and unreadable JSON',
    `ss://aes-128-gcm:p@h:443?v2ray-plugin=${b64url('{"mode":"websocket","mux":true}')}`,
    {
      name: 'SS h:443',
      type: 'ss',
      server: 'h',
      port: 443,
      cipher: 'aes-128-gcm',
      password: 'p',
      plugin: 'v2ray-plugin',
      'plugin-opts': { mode: 'websocket', mux: true },
    },
  ],
  [
    'ssr',
    `ssr://${b64(`1.2.3.4:443:origin:aes-256-cfb:plain:${b64('pw')}/?remarks=${b64url('my ssr')}&obfsparam=${b64url('o.example.com')}&protoparam=`)}`,
    {
      name: 'my ssr',
      type: 'ssr',
      server: '1.2.3.4',
      port: 443,
      protocol: 'origin',
      cipher: 'aes-256-cfb',
      obfs: 'plain',
      password: 'pw',
      'obfs-param': 'o.example.com',
    },
  ],
  [
    'ssr without remarks, auth_ protocol',
    `ssr://${b64url(`h.example.com:8443:auth_aes128_md5:none:tls1.2_ticket_auth:${b64url('pw')}`)}`,
    {
      name: 'h.example.com',
      type: 'ssr',
      server: 'h.example.com',
      port: 8443,
      protocol: 'auth_aes128_md5',
      cipher: 'none',
      obfs: 'tls1.2_ticket_auth',
      password: 'pw',
    },
  ],
  [
    'vmess JSON, ws with tls',
    vmess({
      ps: 'hk',
      add: 'v.example.com',
      port: '443',
      id: 'u-1',
      aid: '0',
      net: 'ws',
      host: 'cdn.example.com',
      path: '/ws',
      tls: 'tls',
    }),
    {
      name: 'hk',
      type: 'vmess',
      server: 'v.example.com',
      port: 443,
      uuid: 'u-1',
      alterId: 0,
      cipher: 'auto',
      tls: true,
      network: 'ws',
      'ws-opts': { path: '/ws', headers: { Host: 'cdn.example.com' } },
      servername: 'cdn.example.com',
    },
  ],
  [
    'vmess JSON, grpc without host and path has no network',
    vmess({ ps: 'g', add: 'g.example.com', port: 443, id: 'u-2', net: 'grpc' }),
    { name: 'g', type: 'vmess', server: 'g.example.com', port: 443, uuid: 'u-2', alterId: 0, cipher: 'auto', tls: false },
  ],
  [
    'vmess JSON, httpupgrade, JSON host, verify_cert, bracketed IPv6',
    vmess({
      add: '[fd00::9]',
      port: 8080,
      id: 'u',
      scy: 'aes-128-gcm',
      net: 'httpupgrade',
      host: '{"Host":"up.example.com"}',
      verify_cert: false,
    }),
    {
      name: 'VMess fd00::9:8080',
      type: 'vmess',
      server: 'fd00::9',
      port: 8080,
      uuid: 'u',
      alterId: 0,
      cipher: 'aes-128-gcm',
      tls: false,
      'skip-cert-verify': true,
      network: 'ws',
      'ws-opts': { headers: { Host: 'up.example.com' }, 'v2ray-http-upgrade': true, 'v2ray-http-upgrade-fast-open': true },
    },
  ],
  [
    'vmess JSON, http with host list',
    vmess({ ps: 'h', add: 'a', port: 80, id: 'u', alterId: '2', type: 'http', host: ['x.example.com', ' '], path: '' }),
    {
      name: 'h',
      type: 'vmess',
      server: 'a',
      port: 80,
      uuid: 'u',
      alterId: 2,
      cipher: 'auto',
      tls: false,
      network: 'http',
      'http-opts': { path: ['/'], headers: { Host: ['x.example.com'] } },
    },
  ],
  [
    'vmess, Shadowrocket form',
    `vmess://${b64url('auto:uuid-3@b.example.com:443')}?remarks=sr&obfs=websocket&path=/p&tls=1`,
    {
      name: 'sr',
      type: 'vmess',
      server: 'b.example.com',
      port: 443,
      uuid: 'uuid-3',
      alterId: 0,
      cipher: 'auto',
      tls: true,
      network: 'ws',
      'ws-opts': { path: '/p' },
    },
  ],
  [
    'vmess, comma form',
    `vmess://${b64('hk = vmess, 1.2.3.4, 443, , "u-4", obfs=wss, obfs-path="/p", obfs-header="Host: h.example.com", udp-relay=true, tls-verification=false')}`,
    {
      name: 'hk',
      type: 'vmess',
      server: '1.2.3.4',
      port: 443,
      cipher: 'auto',
      uuid: 'u-4',
      alterId: 0,
      tls: true,
      udp: true,
      'skip-cert-verify': true,
      network: 'ws',
      'ws-opts': { path: '/p', headers: { Host: 'h.example.com' } },
    },
  ],
  [
    'vless, reality',
    'vless://id-1@r.example.com:443?security=reality&pbk=PK&sid=ab&sni=www.example.com&fp=chrome&flow=xtls-rprx-vision&encryption=none#R',
    {
      name: 'R',
      type: 'vless',
      server: 'r.example.com',
      port: 443,
      uuid: 'id-1',
      encryption: '',
      tls: true,
      servername: 'www.example.com',
      flow: 'xtls-rprx-vision',
      'client-fingerprint': 'chrome',
      'reality-opts': { 'public-key': 'PK', 'short-id': 'ab' },
      network: 'tcp',
    },
  ],
  [
    'vless, httpupgrade takes its host as servername',
    'vless://id@h:443?type=httpupgrade&host=up.example.com&path=%2Fu&security=tls&allowInsecure=1',
    {
      name: 'VLESS h:443',
      type: 'vless',
      server: 'h',
      port: 443,
      uuid: 'id',
      tls: true,
      servername: 'up.example.com',
      'skip-cert-verify': true,
      network: 'ws',
      'ws-opts': {
        headers: { Host: 'up.example.com' },
        path: '/u',
        'v2ray-http-upgrade': true,
        'v2ray-http-upgrade-fast-open': true,
      },
    },
  ],
  [
    'vless, plain ws carries no upgrade marks; bad flow dropped',
    'vless://id@h:80?type=ws&path=%2Fw&flow=none',
    {
      name: 'VLESS h:80',
      type: 'vless',
      server: 'h',
      port: 80,
      uuid: 'id',
      tls: false,
      network: 'ws',
      'ws-opts': { path: '/w' },
    },
  ],
  [
    'vless, ws headers as JSON through obfsParam',
    'vless://id@h:80?type=ws&obfsParam=%7B%22Host%22%3A%22j.example.com%22%2C%22X%22%3A%221%22%7D',
    {
      name: 'VLESS h:80',
      type: 'vless',
      server: 'h',
      port: 80,
      uuid: 'id',
      tls: false,
      network: 'ws',
      'ws-opts': { headers: { Host: 'j.example.com', X: '1' } },
    },
  ],
  [
    'vless, Base64 form',
    `vless://${b64url('auto:uuid-5@b.example.com:443')}?remarks=b64&tls=1&type=sw&path=/s`,
    {
      name: 'b64',
      type: 'vless',
      server: 'b.example.com',
      port: 443,
      uuid: 'uuid-5',
      tls: true,
      network: 'ws',
      'reality-opts': {},
      'ws-opts': { path: '/s' },
    },
  ],
  [
    'vless, grpc and xhttp opts',
    'vless://id@h:443?type=grpc&path=svc&alpn=h2,http/1.1',
    {
      name: 'VLESS h:443',
      type: 'vless',
      server: 'h',
      port: 443,
      uuid: 'id',
      tls: false,
      alpn: ['h2', 'http/1.1'],
      network: 'grpc',
      'grpc-opts': { 'grpc-service-name': 'svc' },
    },
  ],
  [
    'trojan without port gets 443',
    'trojan://p%40ss@t.example.com?sni=s.example.com&type=ws&host=w.example.com&path=%2Fx&skip_cert_verify=&fp=chrome',
    {
      name: 'Trojan t.example.com:443',
      type: 'trojan',
      server: 't.example.com',
      port: 443,
      password: 'p@ss',
      network: 'ws',
      sni: 's.example.com',
      'skip-cert-verify': true,
      fingerprint: 'chrome',
      'ws-opts': { headers: { Host: 'w.example.com' }, path: '/x' },
    },
  ],
  [
    'trojan with ss-opts',
    'trojan://p@t:8443?encryption=ss%3Baes-128-gcm%3Bsecret#T',
    {
      name: 'T',
      type: 'trojan',
      server: 't',
      port: 8443,
      password: 'p',
      'ss-opts': { enabled: true, method: 'aes-128-gcm', password: 'secret' },
    },
  ],
  [
    'anytls',
    'anytls://user:pw@a.example.com:8443?alpn=h2,%20,http/1.1&insecure=1&idle_session_timeout=30&fp=firefox',
    {
      name: 'AnyTLS a.example.com:8443',
      type: 'anytls',
      server: 'a.example.com',
      port: 8443,
      password: 'pw',
      alpn: ['h2', 'http/1.1'],
      'client-fingerprint': 'firefox',
      'skip-cert-verify': true,
      udp: true,
      'idle-session-timeout': 30,
    },
  ],
  [
    'hysteria: protocol defaults to udp, fast_open=1, peer before sni',
    'hysteria://h.example.com:443?fast_open=1&peer=p.example.com&upmbps=10&downmbps=&obfs=&auth=a',
    {
      name: 'Hysteria h.example.com:443',
      type: 'hysteria',
      server: 'h.example.com',
      port: 443,
      'fast-open': true,
      sni: 'p.example.com',
      up: '10',
      obfs: '',
      'auth-str': 'a',
      protocol: 'udp',
    },
  ],
  [
    'hy2 with obfs none and pinned certificate',
    'hy2://secret@h:443?obfs=none&insecure=0&pinSHA256=AB&peer=p.example.com&mport=1000-2000#H2',
    {
      name: 'H2',
      type: 'hysteria2',
      server: 'h',
      port: 443,
      password: 'secret',
      sni: 'p.example.com',
      ports: '1000-2000',
      'skip-cert-verify': false,
      fingerprint: 'AB',
    },
  ],
  [
    'tuic',
    'tuic://uuid-6:p%3Aw@t.example.com:443?congestion_control=bbr&congestion-controller=bbr&alpn=h3&reduce_rtt=1&allow_insecure=1&heartbeat-interval=10s',
    {
      name: 'TUIC t.example.com:443',
      type: 'tuic',
      server: 't.example.com',
      port: 443,
      uuid: 'uuid-6',
      password: 'p:w',
      'heartbeat-interval': 10,
      alpn: ['h3'],
      'reduce-rtt': true,
      'congestion-controller': 'bbr',
      'skip-cert-verify': true,
    },
  ],
  [
    'wireguard: addresses by kind, two reserved numbers ignored',
    'wg://PRIV%3D@w.example.com:51820?address=10.0.0.2/32,fd00::2/128&publickey=PUB&reserved=1,2&mtu=1280&udp=0',
    {
      name: 'WireGuard w.example.com:51820',
      type: 'wireguard',
      server: 'w.example.com',
      port: 51820,
      'private-key': 'PRIV=',
      udp: false,
      ip: '10.0.0.2',
      ipv6: 'fd00::2',
      'public-key': 'PUB',
      mtu: 1280,
    },
  ],
  [
    'wireguard: three reserved numbers, bracketed IPv6',
    'wireguard://k@w:1?ip=[fd00::3]&reserved=0,1,2',
    {
      name: 'WireGuard w:1',
      type: 'wireguard',
      server: 'w',
      port: 1,
      'private-key': 'k',
      udp: true,
      ipv6: 'fd00::3',
      reserved: [0, 1, 2],
    },
  ],
  [
    'https does not turn on tls by itself',
    'https://u%40x:p:q@proxy.example.com:8080?ip_version=ipv6-prefer',
    {
      name: 'HTTP proxy.example.com:8080',
      type: 'http',
      server: 'proxy.example.com',
      port: 8080,
      username: 'u@x',
      password: 'p:q',
      'ip-version': 'ipv6-prefer',
    },
  ],
  [
    'socks with tls and udp, unknown ip-version',
    'SOCKS5://s.example.com?tls=true&udp&ip-version=v6',
    {
      name: 'SOCKS5 s.example.com:443',
      type: 'socks5',
      server: 's.example.com',
      port: 443,
      tls: true,
      'ip-version': 'dual',
      udp: true,
    },
  ],
];

describe('share links to proxy entries', () => {
  it.each(VALID)('%s', (_, link, out) => {
    expect(parseUri(link)).toEqual(out);
  });

  it('keeps the entry keys in the order the core file shows them', () => {
    expect(Object.keys(parseUri('trojan://p@h:1?sni=s')).slice(0, 4)).toEqual(['name', 'type', 'server', 'port']);
  });

  it('trims the line and takes the scheme in any case', () => {
    expect(parseUri('  TROJAN://p@h:1  ')).toMatchObject({ type: 'trojan', server: 'h', port: 1 });
  });
});

const MALFORMED: [string, string][] = [
  ['', 'Unknown uri type: '],
  ['ftp://x@h:1', 'Unknown uri type: ftp'],
  ['not a link', 'Unknown uri type: not a link'],
  ['ss://aes-128-gcm:p@h', 'Invalid ss uri: missing port'],
  ['ss://aes-128-gcm:p@h:70000', 'Invalid ss uri: invalid port'],
  [`ss://${b64('no at sign here')}`, "Invalid ss uri: missing '@'"],
  ['ss://aes-128-gcm:p@h:1?plugin=kcptun%3Bkey%3D1', 'Unsupported plugin option: kcptun'],
  [`ssr://${b64('h:443:plain:none')}`, 'Invalid ssr uri'],
  [`ssr://${b64('h:origin:none:plain:cA')}`, 'Invalid ssr uri: missing port'],
  [`ssr://${b64('h:0:origin:none:plain:cA')}`, 'Invalid ssr uri: invalid port'],
  [vmess({ add: 'h', port: 'x', id: 'u' }), 'Invalid vmess uri: invalid port'],
  ['vmess://not-json-nor-base64', 'Invalid vmess uri: invalid port'],
  [`vmess://${b64('n = vmess, h, 443, auto, "u", obfs=http')}`, 'Unsupported obfs: http'],
  ['vless://id@h?type=ws', 'Invalid vless uri: missing port'],
  ['vless://id@h:0?type=ws', 'Invalid vless uri: invalid port'],
  ['vless://h:443', 'Invalid vless uri'],
  ['trojan://t.example.com:443', 'Invalid trojan uri'],
  ['trojan://p@h:port', 'Invalid trojan uri'],
  ['anytls://p@:443', 'Invalid anytls uri'],
  ['hy2://h:443', 'Invalid hysteria2 uri'],
  ['tuic://onlyuuid@h:443', 'Invalid tuic uri'],
];

describe('malformed links fail with their message', () => {
  it.each(MALFORMED)('%s', (link, message) => {
    let failure: unknown = null;
    try {
      parseUri(link);
    } catch (e) {
      failure = e;
    }
    expect(failure).toBeInstanceOf(LinkError);
    expect((failure as Error).message).toBe(message);
  });
});
