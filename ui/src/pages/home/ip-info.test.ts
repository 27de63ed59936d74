import { describe, expect, it } from 'vitest';

import { fetchIpInfo, type FetchResponse, type IpFetchDeps, type IpService, ipServices, retryDelay } from './ip-info';

// A fake clock and network: every wait and request is recorded, nothing really waits.
function deps(services: IpService[], answer: (url: string, n: number) => FetchResponse | Error) {
  const log: string[] = [];
  const counts = new Map<string, number>();
  let clock = 0;
  const d: IpFetchDeps = {
    services,
    random: () => 0.5,
    now: () => clock,
    sleep: async (ms) => {
      log.push(`sleep ${ms}`);
      clock += ms;
    },
    get: async (url, timeout) => {
      const n = (counts.get(url) ?? 0) + 1;
      counts.set(url, n);
      log.push(`get ${url} ${timeout}`);
      const a = answer(url, n);
      if (a instanceof Error) throw a;
      return a;
    },
  };
  return { d, log };
}

const byBase = (...bases: string[]) => {
  const all = ipServices();
  return bases.map((b, i) => ({ ...all[i], base: b }));
};

describe('fetching the IP record', () => {
  it('moves on at once from a refused service and maps the next one', async () => {
    // Service layouts A and B; with random 0.5 the shuffle keeps A first.
    const services = byBase('http://a', 'http://b');
    const { d, log } = deps(services, (url) =>
      url.startsWith('http://a')
        ? { status: 403, text: 'no' }
        : {
            status: 200,
            text: JSON.stringify({
              ip: '203.0.113.9',
              country_code: 'de',
              country_name: 'Germany',
              org: 'Net GmbH',
              asn: 'AS64500',
              longitude: 0,
            }),
          },
    );
    const info = await fetchIpInfo(d);
    expect(log).toEqual(['get http://a/geoip 5000', 'get http://b/json 5000']);
    expect(info).toMatchObject({
      ip: '203.0.113.9',
      country: 'Germany',
      organization: 'Net GmbH',
      asn: 64500,
      longitude: 0,
      lastFetchTs: 0,
    });
  });

  it('retries a failing network three times with growing waits before the next service', async () => {
    const services = byBase('http://a');
    const { d, log } = deps(services, () => Object.assign(new Error('timed out'), { name: 'TimeoutError' }));
    await expect(fetchIpInfo(d)).rejects.toThrow('Failed to get IP info: TimeoutError: timed out');
    expect(log).toEqual([
      'get http://a/geoip 5000',
      'sleep 1500',
      'get http://a/geoip 5000',
      'sleep 3000',
      'get http://a/geoip 5000',
    ]);
  });

  it.each([
    ['a bad status', { status: 500, text: '{}' }, 'Error: IP 检测服务出错，状态码: 500 from http://a/geoip'],
    ['a body that is no JSON', { status: 200, text: '<html>' }, 'Error: 无法解析 JSON 响应 from http://a/geoip'],
    ['JSON without ip', { status: 200, text: '{"country":"X"}' }, 'Error: 无效的响应格式 from http://a/geoip'],
  ])('names the last failure: %s', async (_, answer, message) => {
    const { d, log } = deps(byBase('http://a'), () => answer);
    await expect(fetchIpInfo(d)).rejects.toThrow(`Failed to get IP info: ${message}`);
    expect(log).toHaveLength(1);
  });

  it('fails plainly without services, and with a failure that carries no text', async () => {
    await expect(fetchIpInfo(deps([], () => new Error('x')).d)).rejects.toThrow('No IP detection services are available');
    const { d } = deps(byBase('http://a'), () => Object.assign(new Error(''), { name: '' }));
    await expect(fetchIpInfo(d)).rejects.toThrow('Failed to get IP info: Unknown error');
  });

  it.each([
    [1, 0, 1000],
    [1, 0.999, 1999],
    [2, 0, 2000],
    [2, 0.99, 3980],
    [3, 0.9, 4000],
  ])('retry wait after try %d with random %d is %d ms', (k, r, ms) => expect(retryDelay(k, () => r)).toBe(ms));
});

describe('service layouts', () => {
  const map = (i: number, body: Record<string, unknown>) => ipServices()[i].map(body);
  it('reads each layout into the one record', () => {
    expect(map(1, { ip: '1', country_name: 'France', asn: 'AS3215', org: 'Orange', longitude: 2.3 })).toMatchObject({
      country: 'France',
      asn: 3215,
      organization: 'Orange',
      asn_organization: 'Orange',
      longitude: 2.3,
    });
    expect(
      map(2, {
        ip: '1',
        location: { country_code: 'JP', state: 'Tokyo' },
        asn: { asn: 2516, org: 'KDDI' },
        company: { name: 'K' },
      }),
    ).toMatchObject({ country_code: 'JP', region: 'Tokyo', asn: 2516, organization: 'KDDI' });
    expect(map(2, { ip: '1', location: {}, company: { name: 'Comp' } }).organization).toBe('Comp');
    expect(map(3, { ip: '1', connection: { isp: 'ISP', asn: 7 }, timezone: { id: 'Europe/Berlin' } })).toMatchObject({
      organization: 'ISP',
      asn: 7,
      asn_organization: 'ISP',
      timezone: 'Europe/Berlin',
    });
    expect(map(4, { ip: '1', country: 'NL', asOrg: 'AS Org' })).toMatchObject({
      country_code: 'NL',
      country: 'NL',
      organization: 'AS Org',
    });
    expect(map(5, { ip: '1', organization_name: 'O', longitude: '4.90', latitude: 'x' })).toMatchObject({
      organization: 'O',
      longitude: 4.9,
      latitude: 0,
    });
  });

  it('takes host overrides from the window global', () => {
    (globalThis as Record<string, unknown>).__TARNWICK_IP_SERVICES__ = { A: 'http://127.0.0.1:9/', B: '' };
    try {
      const list = ipServices();
      expect(list[0].base).toBe('http://127.0.0.1:9');
      expect(list.map((s) => s.path)).toEqual(['/geoip', '/', '/', '/cf-geoip', '/v1/ip/geo.json']);
    } finally {
      delete (globalThis as Record<string, unknown>).__TARNWICK_IP_SERVICES__;
    }
  });
});
