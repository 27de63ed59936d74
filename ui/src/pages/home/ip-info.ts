// The machine's public address as outside geolocation services report it: six services with
// their own layouts, tried in random order, each up to three times.
import { invoke } from '../../shell';

export interface IpInfo {
  ip: string;
  country_code: string;
  country: string;
  region: string;
  city: string;
  organization: string;
  asn: number;
  asn_organization: string;
  longitude: number;
  latitude: number;
  timezone: string;
  lastFetchTs: number;
}

type J = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const num = (v: unknown) => {
  const n = typeof v === 'string' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
};
const obj = (v: unknown): J => (v && typeof v === 'object' ? (v as J) : {});

export interface IpService {
  base: string;
  path: string;
  map: (d: J) => Omit<IpInfo, 'lastFetchTs'>;
}

const layouts: Record<'A' | 'B' | 'C' | 'D' | 'E' | 'F', Omit<IpService, 'base'>> = {
  A: {
    path: '/geoip',
    map: (d) => ({
      ip: str(d.ip),
      country_code: str(d.country_code),
      country: str(d.country),
      region: str(d.region),
      city: str(d.city),
      organization: str(d.organization) || str(d.isp),
      asn: num(d.asn),
      asn_organization: str(d.asn_organization),
      longitude: num(d.longitude),
      latitude: num(d.latitude),
      timezone: str(d.timezone),
    }),
  },
  B: {
    path: '/json',
    map: (d) => ({
      ip: str(d.ip),
      country_code: str(d.country_code),
      country: str(d.country_name),
      region: str(d.region),
      city: str(d.city),
      organization: str(d.org),
      asn: num(str(d.asn).replace('AS', '')),
      asn_organization: str(d.org),
      longitude: num(d.longitude),
      latitude: num(d.latitude),
      timezone: str(d.timezone),
    }),
  },
  C: {
    path: '/',
    map: (d) => {
      const loc = obj(d.location);
      const asn = obj(d.asn);
      return {
        ip: str(d.ip),
        country_code: str(loc.country_code),
        country: str(loc.country),
        region: str(loc.state),
        city: str(loc.city),
        organization: str(asn.org) || str(obj(d.company).name),
        asn: num(asn.asn),
        asn_organization: str(asn.org),
        longitude: num(loc.longitude),
        latitude: num(loc.latitude),
        timezone: str(loc.timezone),
      };
    },
  },
  D: {
    path: '/',
    map: (d) => {
      const c = obj(d.connection);
      return {
        ip: str(d.ip),
        country_code: str(d.country_code),
        country: str(d.country),
        region: str(d.region),
        city: str(d.city),
        organization: str(c.org) || str(c.isp),
        asn: num(c.asn),
        asn_organization: str(c.isp),
        longitude: num(d.longitude),
        latitude: num(d.latitude),
        timezone: str(obj(d.timezone).id),
      };
    },
  },
  E: {
    path: '/cf-geoip',
    map: (d) => ({
      ip: str(d.ip),
      country_code: str(d.country),
      country: str(d.country),
      region: str(d.region),
      city: str(d.city),
      organization: str(d.asOrg),
      asn: num(d.asn),
      asn_organization: str(d.asOrg),
      longitude: num(d.longitude),
      latitude: num(d.latitude),
      timezone: str(d.timezone),
    }),
  },
  F: {
    path: '/v1/ip/geo.json',
    map: (d) => ({
      ip: str(d.ip),
      country_code: str(d.country_code),
      country: str(d.country),
      region: str(d.region),
      city: str(d.city),
      organization: str(d.organization_name),
      asn: num(d.asn),
      asn_organization: str(d.organization_name),
      longitude: num(d.longitude),
      latitude: num(d.latitude),
      timezone: str(d.timezone),
    }),
  },
};

const DEFAULT_HOSTS: Record<keyof typeof layouts, string> = {
  A: 'https://api.ip.sb',
  B: 'https://ipapi.co',
  C: 'https://api.ipapi.is',
  D: 'https://ipwho.is',
  E: 'https://get.geojs.io',
  F: 'https://ip.api.sb',
};

// The hosts are settings of this program: a window global set before the interface starts
// (the browser tests point it at a local server) replaces any of them.
export function ipServices(): IpService[] {
  const override = (globalThis as { __TARNWICK_IP_SERVICES__?: unknown }).__TARNWICK_IP_SERVICES__;
  const hosts: Record<string, unknown> =
    override && typeof override === 'object' ? { ...DEFAULT_HOSTS, ...override } : DEFAULT_HOSTS;
  return (Object.keys(layouts) as (keyof typeof layouts)[])
    .filter((k) => typeof hosts[k] === 'string' && hosts[k] !== '')
    .map((k) => ({ base: String(hosts[k]).replace(/\/$/, ''), ...layouts[k] }));
}

export interface FetchResponse {
  status: number;
  text: string;
}

export interface IpFetchDeps {
  services: IpService[];
  // Rejects on a network failure or after the time-out.
  get: (url: string, timeoutMs: number) => Promise<FetchResponse>;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
  now: () => number;
}

class ServiceError extends Error {
  override name = 'Error';
}

export function shuffle<T>(items: T[], random: () => number): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function retryDelay(attempt: number, random: () => number): number {
  return Math.min(4000, Math.round((1 + random()) * 1000 * 2 ** (attempt - 1)));
}

export async function fetchIpInfo(deps: IpFetchDeps): Promise<IpInfo> {
  if (deps.services.length === 0) throw new Error('No IP detection services are available');
  let last: unknown;
  for (const s of shuffle(deps.services, deps.random)) {
    const url = `${s.base}${s.path}`;
    for (let attempt = 1; attempt <= 3; attempt++) {
      let res: FetchResponse;
      try {
        res = await deps.get(url, 5000);
      } catch (e) {
        last = e;
        if (attempt < 3) await deps.sleep(retryDelay(attempt, deps.random));
        continue;
      }
      if (res.status < 200 || res.status >= 300) {
        last = new ServiceError(`IP 检测服务出错，状态码: ${res.status} from ${url}`);
        break;
      }
      let data: unknown;
      try {
        data = JSON.parse(res.text);
      } catch {
        last = new ServiceError(`无法解析 JSON 响应 from ${url}`);
        break;
      }
      if (!data || typeof data !== 'object' || !('ip' in data)) {
        last = new ServiceError(`无效的响应格式 from ${url}`);
        break;
      }
      return { ...s.map(data as J), lastFetchTs: deps.now() };
    }
  }
  const e = last as { name?: unknown; message?: unknown } | undefined;
  const message =
    e && typeof e.message === 'string' && e.message ? `${String(e.name ?? 'Error')}: ${e.message}` : 'Unknown error';
  throw new Error(`Failed to get IP info: ${message}`);
}

let userAgent: Promise<string> | undefined;

function agent(): Promise<string> {
  userAgent ??= Promise.all([invoke<string>('plugin:app|name'), invoke<string>('plugin:app|version')])
    .then(([n, v]) => `${n}/${v}`)
    .catch(() => 'tarnwick');
  return userAgent;
}

// Through the desktop shell's HTTP client, so the web view's own origin rules do not apply.
export async function shellGet(url: string, timeoutMs: number): Promise<FetchResponse> {
  const ua = await agent();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const abort = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(Object.assign(new Error('The request timed out'), { name: 'TimeoutError' })), timeoutMs);
  });
  const run = async () => {
    const rid = await invoke<number>('plugin:http|fetch', {
      clientConfig: { url, method: 'GET', headers: [['User-Agent', ua]], connectTimeout: timeoutMs },
    });
    const res = await invoke<{ status: number; rid: number }>('plugin:http|fetch_send', { rid });
    const bytes = await invoke<number[]>('plugin:http|fetch_read_body', { rid: res.rid });
    return { status: res.status, text: new TextDecoder().decode(new Uint8Array(bytes)) };
  };
  try {
    return await Promise.race([run(), abort]);
  } finally {
    clearTimeout(timer);
  }
}

export const liveDeps = (): IpFetchDeps => ({
  services: ipServices(),
  get: shellGet,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  random: Math.random,
  now: Date.now,
});
