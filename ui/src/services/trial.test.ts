import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import { KEYS, platformName, TrialClient, type TrialDeps } from './trial';

const b64url = (bytes: Uint8Array) =>
  Buffer.from(bytes).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

let keys: CryptoKeyPair;
let publicHex: string;
beforeAll(async () => {
  keys = (await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify'])) as CryptoKeyPair;
  publicHex = Buffer.from(await crypto.subtle.exportKey('raw', keys.publicKey)).toString('hex');
});

async function envelope(config: unknown, opts: { kid?: string; overDecoded?: boolean } = {}) {
  const payload = b64url(new TextEncoder().encode(JSON.stringify(config)));
  const signed = opts.overDecoded ? new TextEncoder().encode(JSON.stringify(config)) : new TextEncoder().encode(payload);
  const sig = b64url(new Uint8Array(await crypto.subtle.sign({ name: 'Ed25519' }, keys.privateKey, signed)));
  return { ...(opts.kid ? { kid: opts.kid } : {}), sig, payload };
}

function memory(): Storage {
  const m = new Map<string, string>();
  return {
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => void m.set(k, String(v)),
    removeItem: (k) => void m.delete(k),
    clear: () => m.clear(),
    key: (i) => [...m.keys()][i] ?? null,
    get length() {
      return m.size;
    },
  };
}

type Route = (init: RequestInit) => Response | Promise<Response> | 'throw';
let storage: Storage;
let routes: Map<string, Route>;
let asked: { url: string; init: RequestInit }[];
let imported: string[];
let builtIn: string[];

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

function client(): TrialClient {
  const deps: TrialDeps = {
    settings: () => ({ endpoints: builtIn, keys: { k1: publicHex }, site: 'https://maker.example' }),
    storage: () => storage,
    fetch: async (url, init) => {
      asked.push({ url, init });
      const r = routes.get(url);
      if (!r) throw new TypeError('Failed to fetch');
      const answer = await r(init);
      if (answer === 'throw') throw new TypeError('Failed to fetch');
      return answer;
    },
    random: (n) => Uint8Array.from({ length: n }, (_, i) => i + 1),
    env: () => ({ userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', locale: 'de-DE', tz: 'Europe/Berlin', screen: '1920x1080' }),
    importUrl: async (url) => void imported.push(url),
  };
  return new TrialClient(deps);
}

beforeEach(() => {
  storage = memory();
  routes = new Map();
  asked = [];
  imported = [];
  builtIn = ['https://a.test', 'https://b.test'];
});

describe('trial client', () => {
  it('keeps a device identifier of 32 or more characters and replaces a shorter one', () => {
    storage.setItem(KEYS.deviceId, 'f'.repeat(31));
    expect(client().deviceId()).toBe('0102030405060708090a0b0c0d0e0f10');
    storage.setItem(KEYS.deviceId, 'e'.repeat(40));
    expect(client().deviceId()).toBe('e'.repeat(40));
  });

  it.each([
    ['nothing stored', null, ['https://a.test', 'https://b.test']],
    ['text that is not JSON', '{oops', ['https://a.test', 'https://b.test']],
    ['a JSON object', '{"a":1}', ['https://a.test', 'https://b.test']],
    [
      'a list repeating a built-in one',
      '["https://b.test","https://c.test"]',
      ['https://b.test', 'https://c.test', 'https://a.test'],
    ],
  ])('tries the endpoints with %s', (_, stored, expected) => {
    if (stored !== null) storage.setItem(KEYS.endpoints, stored);
    expect(client().serviceEndpoints()).toEqual(expected);
  });

  it.each([
    ['503 then 200: the second answers', 503],
    ['404: returned at once', 404],
    ['a network failure then 200', 'throw'],
  ] as const)('%s', async (_, first) => {
    storage.setItem(KEYS.token, 't0');
    routes.set('https://a.test/v1/quota', () => (first === 'throw' ? 'throw' : json(first, { error: 'x' })));
    routes.set('https://b.test/v1/quota', () => json(200, { used_bytes: 1, total_bytes: 2 }));
    const c = client();
    if (first === 404) {
      await expect(c.getQuota()).rejects.toThrow('quota failed');
      expect(asked.map((a) => a.url)).toEqual(['https://a.test/v1/quota']);
    } else {
      await expect(c.getQuota()).resolves.toEqual({ used_bytes: 1, total_bytes: 2 });
      expect(asked.map((a) => a.url)).toEqual(['https://a.test/v1/quota', 'https://b.test/v1/quota']);
    }
    expect((asked[0].init.headers as Record<string, string>).authorization).toBe('Bearer t0');
  });

  it('fails without a token before asking, and with the last error when every endpoint fails', async () => {
    await expect(client().getQuota()).rejects.toThrow('no device_token');
    expect(asked).toEqual([]);
    storage.setItem(KEYS.token, 't0');
    routes.set('https://a.test/v1/quota', () => json(502, {}));
    routes.set('https://b.test/v1/quota', () => json(500, {}));
    await expect(client().getQuota()).rejects.toThrow('server 500');
    builtIn = [];
    await expect(client().getQuota()).rejects.toThrow('all endpoints unreachable');
  });

  it('registers with the fingerprint and stores the token and the trial address', async () => {
    routes.set('https://a.test/v1/device/register', () =>
      json(200, { device_token: 'tok', trial: { subscription_url: 'https://sub.test/x' } }),
    );
    await client().registerDevice();
    const body = JSON.parse(String(asked[0].init.body));
    expect(body).toEqual({
      device_id: '0102030405060708090a0b0c0d0e0f10',
      platform: 'linux',
      app_version: '1.0.0',
      fingerprint: { locale: 'de-DE', tz: 'Europe/Berlin', screen: '1920x1080' },
    });
    expect((asked[0].init.headers as Record<string, string>).authorization).toBeUndefined();
    expect(storage.getItem(KEYS.token)).toBe('tok');
    expect(storage.getItem(KEYS.subscription)).toBe('https://sub.test/x');
  });

  it.each([
    [429, { error: 'ignored' }, '今日该网络领取次数已达上限'],
    [403, { error: 'banned network' }, 'banned network'],
    [400, 'not json', 'register failed'],
  ])('a registration answered %d fails with its text', async (status, body, message) => {
    routes.set(
      'https://a.test/v1/device/register',
      () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }),
    );
    await expect(client().registerDevice()).rejects.toThrow(message);
    expect(storage.getItem(KEYS.token)).toBeNull();
  });

  it('takes a verified configuration and stores its endpoints and subscription', async () => {
    storage.setItem(KEYS.token, 't0');
    const config = {
      endpoints: ['https://c.test'],
      subscription_url: 'https://sub.test/y',
      quota: { used_bytes: 5, total_bytes: 10 },
    };
    const env = await envelope(config);
    routes.set('https://a.test/v1/config?client=ruruv', () => json(200, env));
    await expect(client().fetchTrialConfig()).resolves.toEqual(config);
    expect(storage.getItem(KEYS.endpoints)).toBe('["https://c.test"]');
    expect(storage.getItem(KEYS.subscription)).toBe('https://sub.test/y');

    // An empty list leaves the stored one.
    const again = await envelope({ endpoints: [] }, { kid: 'k1' });
    routes.set('https://c.test/v1/config?client=ruruv', () => json(200, again));
    await client().fetchTrialConfig();
    expect(storage.getItem(KEYS.endpoints)).toBe('["https://c.test"]');
  });

  it.each([
    ['an unknown key identifier', { kid: 'k2' }],
    ['a signature over the decoded bytes', { overDecoded: true }],
  ])('refuses %s and stores nothing', async (_, opts) => {
    storage.setItem(KEYS.token, 't0');
    const env = await envelope({ endpoints: ['https://evil.test'], subscription_url: 'https://evil.test/s' }, opts);
    routes.set('https://a.test/v1/config?client=ruruv', () => json(200, env));
    await expect(client().fetchTrialConfig()).rejects.toThrow('配置签名校验失败');
    expect(storage.getItem(KEYS.endpoints)).toBeNull();
    expect(storage.getItem(KEYS.subscription)).toBeNull();
  });

  it('the start-up registers, verifies and imports on a machine without profiles, and never fails', async () => {
    routes.set('https://a.test/v1/device/register', () => json(200, { device_token: 'tok' }));
    const env = await envelope({ subscription_url: 'https://sub.test/z' });
    routes.set('https://a.test/v1/config?client=ruruv', () => json(200, env));
    await client().trialBoot(true);
    expect(asked).toEqual([]);
    await client().trialBoot(false);
    expect(imported).toEqual(['https://sub.test/z']);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    routes.set('https://a.test/v1/config?client=ruruv', () => json(200, { sig: 'AAAA', payload: 'e30' }));
    await expect(client().trialBoot(false)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[Tarnwick] trial boot failed', expect.any(Error));

    builtIn = [];
    asked = [];
    await client().trialBoot(false);
    expect(asked).toEqual([]);
  });

  it('check-in and claim pass the service text on failure', async () => {
    storage.setItem(KEYS.token, 't0');
    routes.set('https://a.test/v1/checkin', (init) =>
      init.method === 'POST' ? json(409, {}) : json(200, { checked_today: true, streak: 3 }),
    );
    await expect(client().checkIn()).rejects.toThrow('checkin failed');
    await expect(client().getCheckinStatus()).resolves.toEqual({ checked_today: true, streak: 3 });
    routes.set('https://a.test/v1/account/claim', (init) =>
      JSON.parse(String(init.body)).email === 'me@x.test'
        ? json(200, { panel_url: 'https://panel.test' })
        : json(400, { error: 'bad email' }),
    );
    await expect(client().claimAccount('  me@x.test ', 'pw pw pw')).resolves.toEqual({ panel_url: 'https://panel.test' });
    expect(JSON.parse(String(asked.at(-1)!.init.body))).toEqual({ email: 'me@x.test', password: 'pw pw pw' });
    await expect(client().claimAccount('other', 'x')).rejects.toThrow('bad email');
  });

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['Something else', 'windows'],
  ])('%s is %s', (ua, name) => expect(platformName(ua)).toBe(name));
});
