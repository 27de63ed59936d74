// The client of the maker's trial service. This build ships without a service: the endpoint
// list and keys are empty, so the automatic start-up sends nothing. A window global set
// before the interface starts (the browser tests point it at a local stand-in) supplies them.
import { importProfile } from './cmds';

export interface TrialSettings {
  endpoints: string[];
  // Key identifier to an Ed25519 public key as 64 hexadecimal characters.
  keys: Record<string, string>;
  site: string;
}

export const CLIENT_VERSION = '1.0.0';
const BUILT_IN: TrialSettings = { endpoints: [], keys: {}, site: '' };

export const KEYS = {
  deviceId: 'tlw.boot.device_id',
  token: 'tlw.boot.device_token',
  endpoints: 'tlw.boot.endpoints',
  subscription: 'tlw.boot.subscription_url',
} as const;

export interface Quota {
  used_bytes?: number;
  total_bytes?: number;
  expires_at?: string;
}
export interface TrialConfig {
  endpoints?: string[];
  subscription_url?: string;
  quota?: Quota;
  site?: { current?: string };
}
export interface CheckinStatus {
  checked_today?: boolean;
  streak?: number;
}
export interface CheckinReply {
  ok?: boolean;
  message?: string;
  quota?: Quota;
}

export interface TrialDeps {
  settings: () => TrialSettings;
  storage: () => Storage | undefined;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  random: (n: number) => Uint8Array;
  env: () => { userAgent: string; locale: string; tz: string; screen: string };
  importUrl: (url: string) => Promise<unknown>;
}

export function trialSettings(): TrialSettings {
  const o = (globalThis as { __TARNWICK_TRIAL_SERVICE__?: Partial<TrialSettings> }).__TARNWICK_TRIAL_SERVICE__;
  return o && typeof o === 'object' ? { ...BUILT_IN, ...o } : BUILT_IN;
}

const realDeps: TrialDeps = {
  settings: trialSettings,
  storage: () => globalThis.localStorage,
  fetch: (url, init) => fetch(url, init),
  random: (n) => crypto.getRandomValues(new Uint8Array(n)),
  env: () => ({
    userAgent: navigator.userAgent,
    locale: navigator.language,
    tz: Intl.DateTimeFormat().resolvedOptions().timeZone,
    screen: `${screen.width}x${screen.height}`,
  }),
  importUrl: (url) => importProfile(url, { with_proxy: true }),
};

export const REQUEST_LIMIT_MS = 10_000;

export function platformName(userAgent: string): 'windows' | 'macos' | 'linux' {
  if (/windows/i.test(userAgent)) return 'windows';
  if (userAgent.includes('Mac OS X')) return 'macos';
  if (userAgent.includes('Linux')) return 'linux';
  return 'windows';
}

export function base64urlBytes(text: string): Uint8Array<ArrayBuffer> {
  let b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4 !== 0) b64 += '=';
  return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
}

const hexBytes = (hex: string) => {
  if (!/^[0-9a-fA-F]{64}$/.test(hex)) throw new Error('bad key');
  return Uint8Array.from(hex.match(/../g)!, (h) => parseInt(h, 16));
};

export class TrialClient {
  constructor(private readonly deps: TrialDeps = realDeps) {}

  private get(key: string) {
    try {
      return this.deps.storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }
  private set(key: string, value: string) {
    this.deps.storage()?.setItem(key, value);
  }

  deviceId(): string {
    const stored = this.get(KEYS.deviceId);
    if (stored && stored.length >= 32) return stored;
    const id = Array.from(this.deps.random(16), (b) => b.toString(16).padStart(2, '0')).join('');
    this.set(KEYS.deviceId, id);
    return id;
  }

  hasDeviceToken(): boolean {
    return !!this.get(KEYS.token);
  }

  serviceEndpoints(): string[] {
    const builtIn = this.deps.settings().endpoints;
    let stored: unknown;
    try {
      stored = JSON.parse(this.get(KEYS.endpoints) ?? '');
    } catch {
      return [...builtIn];
    }
    if (!Array.isArray(stored)) return [...builtIn];
    return [...new Set([...(stored as string[]), ...builtIn])];
  }

  async serviceRequest(path: string, init: { method?: string; body?: string; noToken?: boolean } = {}): Promise<Response> {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (!init.noToken) {
      const token = this.get(KEYS.token);
      if (!token) throw new Error('no device_token');
      headers.authorization = `Bearer ${token}`;
    }
    let last: unknown;
    for (const base of this.serviceEndpoints()) {
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), REQUEST_LIMIT_MS);
      try {
        const reply = await this.deps.fetch(base + path, {
          method: init.method ?? 'GET',
          headers,
          body: init.body,
          signal: abort.signal,
        });
        if (reply.status >= 500) {
          last = new Error(`server ${reply.status}`);
          continue;
        }
        return reply;
      } catch (e) {
        last = e;
      } finally {
        clearTimeout(timer);
      }
    }
    throw last ?? new Error('all endpoints unreachable');
  }

  // The reply's `error` text, or the fixed one when it has none or cannot be read.
  private static async failure(reply: Response, fixed: string): Promise<Error> {
    try {
      const body = (await reply.json()) as { error?: unknown };
      if (typeof body?.error === 'string' && body.error) return new Error(body.error);
    } catch {
      // No readable body.
    }
    return new Error(fixed);
  }

  async registerDevice(): Promise<{ device_token: string; trial?: { subscription_url?: string } }> {
    const env = this.deps.env();
    const reply = await this.serviceRequest('/v1/device/register', {
      method: 'POST',
      noToken: true,
      body: JSON.stringify({
        device_id: this.deviceId(),
        platform: platformName(env.userAgent),
        app_version: CLIENT_VERSION,
        fingerprint: { locale: env.locale, tz: env.tz, screen: env.screen },
      }),
    });
    if (reply.status === 429) throw new Error('今日该网络领取次数已达上限');
    if (!reply.ok) throw await TrialClient.failure(reply, 'register failed');
    const body = (await reply.json()) as { device_token: string; trial?: { subscription_url?: string } };
    this.set(KEYS.token, body.device_token);
    if (body.trial?.subscription_url) this.set(KEYS.subscription, body.trial.subscription_url);
    return body;
  }

  async verifySignedConfig(envelope: { kid?: string; sig?: string; payload?: string }): Promise<boolean> {
    try {
      const hex = this.deps.settings().keys[envelope.kid ?? 'k1'];
      if (!hex || typeof envelope.sig !== 'string' || typeof envelope.payload !== 'string') return false;
      const key = await crypto.subtle.importKey('raw', hexBytes(hex), { name: 'Ed25519' }, false, ['verify']);
      // The signature covers the payload text as sent, not the bytes it decodes to.
      return await crypto.subtle.verify(
        { name: 'Ed25519' },
        key,
        base64urlBytes(envelope.sig),
        new TextEncoder().encode(envelope.payload),
      );
    } catch {
      return false;
    }
  }

  async fetchTrialConfig(): Promise<TrialConfig> {
    const reply = await this.serviceRequest('/v1/config?client=ruruv');
    if (!reply.ok) throw new Error('config failed');
    let envelope: { kid?: string; sig?: string; payload?: string };
    try {
      envelope = await reply.json();
    } catch {
      throw new Error('配置签名校验失败');
    }
    if (!(await this.verifySignedConfig(envelope))) throw new Error('配置签名校验失败');
    const config = JSON.parse(new TextDecoder().decode(base64urlBytes(envelope.payload!))) as TrialConfig;
    if (Array.isArray(config.endpoints) && config.endpoints.length > 0)
      this.set(KEYS.endpoints, JSON.stringify(config.endpoints));
    if (config.subscription_url) this.set(KEYS.subscription, config.subscription_url);
    return config;
  }

  private async read<T>(path: string, fixed: string): Promise<T> {
    const reply = await this.serviceRequest(path);
    if (!reply.ok) throw new Error(fixed);
    return (await reply.json()) as T;
  }
  getQuota = () => this.read<Quota>('/v1/quota', 'quota failed');
  getCheckinStatus = () => this.read<CheckinStatus>('/v1/checkin', 'checkin status failed');

  async checkIn(): Promise<CheckinReply> {
    const reply = await this.serviceRequest('/v1/checkin', { method: 'POST', body: '{}' });
    if (!reply.ok) throw await TrialClient.failure(reply, 'checkin failed');
    return (await reply.json()) as CheckinReply;
  }

  async claimAccount(email: string, password: string): Promise<{ panel_url: string }> {
    const reply = await this.serviceRequest('/v1/account/claim', {
      method: 'POST',
      body: JSON.stringify({ email: email.trim(), password }),
    });
    if (!reply.ok) throw await TrialClient.failure(reply, 'claim failed');
    return (await reply.json()) as { panel_url: string };
  }

  importSubscription(url: string) {
    return this.deps.importUrl(url);
  }

  site(): string {
    return this.deps.settings().site;
  }

  configured(): boolean {
    return this.deps.settings().endpoints.length > 0;
  }

  // Never fails: a machine without profiles gets the trial subscription.
  async trialBoot(hasProfiles: boolean): Promise<void> {
    if (!this.configured() || hasProfiles) return;
    try {
      if (!this.hasDeviceToken()) await this.registerDevice();
      const config = await this.fetchTrialConfig();
      if (config.subscription_url) await this.importSubscription(config.subscription_url);
    } catch (e) {
      console.warn('[Tarnwick] trial boot failed', e);
    }
  }
}

export const trial = new TrialClient();
