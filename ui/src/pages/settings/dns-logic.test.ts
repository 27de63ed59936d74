import yaml from 'js-yaml';
import { describe, expect, it } from 'vitest';

import {
  defaultDnsDocument,
  documentFromEditor,
  documentFromForm,
  dnsOverrideOn,
  formFromDocument,
  hostsFromText,
  listFromText,
  openingState,
  policyFromText,
  validationMessage,
} from './dns-logic';

describe('DNS text conversions', () => {
  it('splits lists at commas, trimming and dropping empty parts', () => {
    expect(listFromText(' a ,b,, c ,')).toEqual(['a', 'b', 'c']);
    expect(listFromText('')).toEqual([]);
  });

  it('reads a policy of two entries, one with two servers', () => {
    expect(policyFromText('+.arpa = 10.0.0.1, rule-set:cn=https://a/dns-query;https://b/dns-query')).toEqual({
      '+.arpa': ['10.0.0.1'],
      'rule-set:cn': ['https://a/dns-query', 'https://b/dns-query'],
    });
  });

  it('reads hosts: lists on ";", everything after the first "=", entries without "=" skipped', () => {
    expect(hostsFromText('*.test=1.2.3.4, two=1.1.1.1; 2.2.2.2;, q=https://x/?a=b, lonely, alias = other.example')).toEqual({
      '*.test': '1.2.3.4',
      two: ['1.1.1.1', '2.2.2.2'],
      q: 'https://x/?a=b',
      alias: 'other.example',
    });
  });
});

describe('DNS form and document', () => {
  it('round-trips the default document through the form unchanged', () => {
    const d = defaultDnsDocument();
    expect(documentFromForm(formFromDocument(d))).toEqual(d);
    expect((d.dns['fake-ip-filter'] as string[]).filter((x) => x === 'time.*.com')).toHaveLength(2);
  });

  it('writes the dns keys in their fixed order, dns before hosts', () => {
    const doc = documentFromForm(formFromDocument({ hosts: { a: 'b' }, dns: { nameserver: ['x'], enable: false } }));
    expect(Object.keys(doc)).toEqual(['dns', 'hosts']);
    expect(Object.keys(doc.dns).slice(0, 3)).toEqual(['enable', 'listen', 'enhanced-mode']);
    expect(Object.keys(doc.dns).slice(-4)).toEqual([
      'fallback-filter',
      'fallback',
      'proxy-server-nameserver',
      'direct-nameserver',
    ]);
    expect(doc.dns).toMatchObject({ enable: false, nameserver: ['x'] });
    expect(doc.hosts).toEqual({ a: 'b' });
  });

  it('reads an unknown enhanced mode as fake-ip and an unknown filter mode as blacklist', () => {
    const f = formFromDocument({ dns: { 'enhanced-mode': 'normal', 'fake-ip-filter-mode': 'other' } });
    expect(f.enhancedMode).toBe('fake-ip');
    expect(f.fakeIpFilterMode).toBe('blacklist');
    expect(documentFromForm(f).dns['enhanced-mode']).toBe('fake-ip');
  });

  it('fills missing keys with the defaults and shows stored policy and hosts as text', () => {
    const f = formFromDocument({
      dns: { 'nameserver-policy': { 'geosite:cn': ['1.1.1.1', '2.2.2.2'], x: 'y' }, 'fallback-filter': { geoip: false } },
      hosts: { h: ['::1', '127.0.0.1'] },
    });
    expect(f.nameserverPolicy).toBe('geosite:cn=1.1.1.1;2.2.2.2, x=y');
    expect(f.hosts).toBe('h=::1;127.0.0.1');
    expect(f.fallbackGeoip).toBe(false);
    expect(f.fallbackGeoipCode).toBe('CN');
    expect(f.listen).toBe(':53');
  });

  it('opens a stored text normalised, null as the defaults, and an empty text raw in the editor', () => {
    const stored = openingState('dns:\n  enable: false\n  listen: ":1053"\n');
    expect(stored.form).toMatchObject({ enable: false, listen: ':1053', enhancedMode: 'fake-ip' });
    expect(yaml.load(stored.editor)).toEqual(documentFromForm(stored.form!));
    expect(stored.editor).toContain('listen: ":1053"');
    expect(openingState(null).form).toEqual(formFromDocument(defaultDnsDocument()));
    expect(openingState('# nothing here\n')).toEqual({ form: null, editor: '# nothing here\n' });
    expect(() => openingState('dns: [')).toThrow();
  });

  it.each([
    ['a single word', 'word'],
    ['an empty text', ''],
    ['a number', '42'],
    ['broken YAML', 'a: ['],
  ])('refuses %s from the editor', (_n, text) => expect(() => documentFromEditor(text)).toThrow('invalid'));

  it('takes a mapping or a list from the editor', () => {
    expect(documentFromEditor('dns:\n  enable: true\n')).toEqual({ dns: { enable: true } });
    expect(documentFromEditor('- a\n')).toEqual(['a']);
  });
});

describe('DNS validation message', () => {
  const skipped = 'Configuration validation skipped';
  it('keeps the error and fatal lines, each cut to its msg', () => {
    const message = [
      'time="t" level=info msg="Start initial configuration"',
      'time="t" level=error msg="dns: unknown enhanced-mode x"',
      'configuration file test failed',
      'time="t" level=fatal msg="Parse config error"',
    ].join('\n');
    expect(validationMessage({ status: 'invalid', message }, skipped)).toBe(
      'dns: unknown enhanced-mode x, configuration file test failed, Parse config error',
    );
  });
  it('keeps a message without level=error whole, and says skipped for other outcomes', () => {
    expect(validationMessage({ status: 'invalid', message: 'bad\nthing' }, skipped)).toBe('bad\nthing');
    expect(validationMessage({ status: 'skipped' }, skipped)).toBe(skipped);
    expect(validationMessage({ status: 'busy' }, skipped)).toBe(skipped);
  });
});

describe('DNS override state', () => {
  it.each([
    ['no current profile', { enable_dns_settings: true }, null, false],
    ['the profile entry', { profile_dns_settings: { p: { enabled: true } }, enable_dns_settings: false }, 'p', true],
    ['the global flag for a profile without entry', { profile_dns_settings: {}, enable_dns_settings: true }, 'p', true],
    ['nothing stored', {}, 'p', false],
  ])('follows %s', (_n, settings, uid, on) => expect(dnsOverrideOn(settings, uid)).toBe(on));
});
