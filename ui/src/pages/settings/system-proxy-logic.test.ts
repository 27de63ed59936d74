import { describe, expect, it } from 'vitest';

import {
  buildProxyPatch,
  bypassInvalid,
  bypassPlatform,
  checkProxyForm,
  DEFAULT_PAC,
  formFromSettings,
  hostOptions,
  systemProxyIndicator,
  validProxyHost,
} from './system-proxy-logic';

describe('bypass check', () => {
  it('counts only while validation is on and the own bypass is in use', () => {
    const bad = { pac: false, useDefault: false, validate: true, bypass: 'Bad Entry' };
    expect(bypassInvalid(bad, 'windows')).toBe(true);
    expect(bypassInvalid({ ...bad, validate: false }, 'windows')).toBe(false);
    expect(bypassInvalid({ ...bad, pac: true }, 'windows')).toBe(false);
    expect(bypassInvalid({ ...bad, useDefault: true }, 'windows')).toBe(false);
    expect(bypassInvalid({ ...bad, bypass: '' }, 'windows')).toBe(false);
  });

  it('follows the platform of the interface, Linux being neither Windows nor macOS', () => {
    const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
    const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0';
    const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';
    expect([linux, windows, mac].map((ua) => bypassPlatform(ua))).toEqual(['linux', 'windows', 'mac']);
    const form = { pac: false, useDefault: false, validate: true, bypass: 'localhost,10.0.0.0/8' };
    expect(bypassInvalid(form, 'linux')).toBe(false);
    expect(bypassInvalid(form, 'windows')).toBe(true);
  });
});

describe('proxy host', () => {
  it.each([
    ['127.0.0.1', true],
    ['255.255.255.255', true],
    ['256.1.1.1', false],
    ['1.2.3', false],
    ['::1', true],
    ['[::1]', true],
    ['2001:db8::8a2e:370:7334', true],
    ['2001:0db8:0000:0000:0000:ff00:0042:8329', true],
    ['fe80::1%eth0', true],
    ['::ffff:192.0.2.128', true],
    ['1::2::3', false],
    ['12345::1', false],
    ['localhost', true],
    ['my-host.local', true],
    ['-bad.local', false],
    ['bad-.local', false],
    ['host name', false],
    ['', false],
  ])('%j valid: %s', (host, valid) => {
    expect(validProxyHost(host)).toBe(valid);
  });
});

describe('Save', () => {
  const stored = {
    proxy_host: '127.0.0.1',
    proxy_auto_config: false,
    enable_proxy_guard: false,
    proxy_guard_duration: 10,
    use_default_bypass: true,
    enable_bypass_check: true,
    system_proxy_bypass: '',
    pac_file_content: 'function FindProxyForURL(url, host) { return "DIRECT"; }',
  };

  it('sends nothing when the stored settings hold every value of the form', () => {
    expect(buildProxyPatch(formFromSettings(stored), stored, 7897)).toEqual({});
  });

  it('stores the default PAC script with host and port filled in when none is stored', () => {
    const rest: Partial<typeof stored> = { ...stored };
    delete rest.pac_file_content;
    const patch = buildProxyPatch(formFromSettings(rest), rest, 7000);
    expect(patch).toEqual({
      pac_file_content: DEFAULT_PAC.replaceAll('%proxy_host%', '127.0.0.1').replaceAll('%mixed-port%', '7000'),
    });
    expect(patch.pac_file_content).toContain('PROXY 127.0.0.1:7000; SOCKS5 127.0.0.1:7000; DIRECT;');
  });

  it('wraps an IPv6 host in brackets once and sends only changed keys', () => {
    const form = { ...formFromSettings(stored), host: '::1', guard: true };
    expect(buildProxyPatch(form, stored, 7897)).toEqual({ proxy_host: '[::1]', enable_proxy_guard: true });
    expect(buildProxyPatch({ ...form, host: '[::1]' }, { ...stored, proxy_host: '[::1]', enable_proxy_guard: true }, 1)).toEqual(
      {},
    );
  });

  it('refuses in order: interval, bypass, host', () => {
    const ok = formFromSettings(stored);
    expect(checkProxyForm(ok, 'windows')).toBeNull();
    expect(checkProxyForm({ ...ok, duration: 0, host: 'bad host' }, 'windows')).toBe('durationTooShort');
    expect(checkProxyForm({ ...ok, useDefault: false, bypass: 'a,b', host: 'bad host' }, 'windows')).toBe('invalidBypass');
    expect(checkProxyForm({ ...ok, useDefault: false, bypass: 'a;b', host: 'bad host' }, 'linux')).toBe('invalidBypass');
    expect(checkProxyForm({ ...ok, host: 'bad host' }, 'windows')).toBe('invalidProxyHost');
  });

  it('fills the form with the defaults of missing keys', () => {
    expect(formFromSettings({})).toMatchObject({
      host: '127.0.0.1',
      pac: false,
      pacContent: DEFAULT_PAC,
      guard: false,
      duration: 10,
      useDefault: true,
      validate: true,
      bypass: '',
    });
  });
});

describe('indicator', () => {
  const on = { enable: true, server: '127.0.0.1:7897' };
  it.each([
    ['proxy at our host and port', {}, on, undefined, 1, true],
    ['another port', {}, { enable: true, server: '127.0.0.1:8080' }, undefined, 1, false],
    ['another host', { proxy_host: '10.0.0.2' }, on, undefined, 1, false],
    ['disabled', {}, { ...on, enable: false }, undefined, 1, false],
    ['PAC pointing at us', { proxy_auto_config: true }, on, { enable: true, url: 'http://127.0.0.1:33/commands/pac' }, 33, true],
    [
      'PAC without a known port',
      { proxy_auto_config: true },
      on,
      { enable: true, url: 'http://127.0.0.1:33/commands/pac' },
      undefined,
      false,
    ],
    ['PAC elsewhere', { proxy_auto_config: true }, on, { enable: true, url: 'http://127.0.0.1:34/commands/pac' }, 33, false],
  ])('%s', (_, settings, sys, auto, port, expected) => {
    expect(systemProxyIndicator(settings, sys, auto, port, 7897)).toBe(expected);
  });
});

it('offers loopback, the host name and every address once', () => {
  expect(hostOptions('box', ['192.168.1.2', '127.0.0.1', 'fe80::1'])).toEqual([
    '127.0.0.1',
    'localhost',
    'box.local',
    '192.168.1.2',
    'fe80::1',
  ]);
  expect(hostOptions('localhost', ['10.0.0.1'])).toEqual(['127.0.0.1', 'localhost', '10.0.0.1']);
  expect(hostOptions('box', undefined)).toEqual(['127.0.0.1', 'localhost']);
});
