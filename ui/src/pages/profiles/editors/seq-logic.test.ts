import yaml from 'js-yaml';
import { describe, expect, it, vi } from 'vitest';

import { parseUri } from '../../../services/link-parsers/parse-uri';
import {
  addGroup,
  addProxies,
  addRule,
  buildRule,
  dropEntry,
  dumpSeqMap,
  importProxies,
  keysAcross,
  type Mapping,
  moveEntry,
  parseYamlSafe,
  policyNames,
  proxyChoices,
  readSeqMap,
  removeEntry,
  ruleParts,
  type SeqMap,
  switchRuleList,
  toggleDelete,
  visibleEntries,
} from './seq-logic';

vi.spyOn(console, 'warn').mockImplementation(() => {});

describe('edit documents', () => {
  it('takes a text of comments only as the empty document', () => {
    const parsed = parseYamlSafe('# prepend rules here\n\n   # more\n');
    expect(parsed.ok).toBe(true);
    expect(readSeqMap('rules', parsed.ok ? parsed.value : null)).toEqual({ prepend: [], append: [], delete: [] });
  });

  it('reports text that is not YAML as unparsable', () => {
    expect(parseYamlSafe('prepend: [a, b\n').ok).toBe(false);
  });

  it('reads each kind with its own rules', () => {
    expect(readSeqMap('rules', { prepend: ['A', null, 'B'], delete: [null, 'C'] })).toEqual({
      prepend: ['A', 'B'],
      append: [],
      delete: ['C'],
    });
    expect(readSeqMap('groups', { delete: ['g1', { name: 'g2' }, { name: '' }, 'g1', { type: 'select' }, 3] }).delete).toEqual([
      'g1',
      'g2',
    ]);
    expect(readSeqMap('proxies', 'not a mapping')).toEqual({ prepend: [], append: [], delete: [] });
  });

  it('writes every string single-quoted, keys in order, and reads back the same', () => {
    const doc: SeqMap<unknown> = {
      delete: ["it's"],
      append: [{ name: 'p', type: 'ss', port: 443, udp: true }],
      prepend: ['DOMAIN,example.com,DIRECT'],
    };
    const text = dumpSeqMap(doc);
    expect(text).toBe(
      "prepend:\n  - 'DOMAIN,example.com,DIRECT'\nappend:\n  - name: 'p'\n    type: 'ss'\n    port: 443\n    udp: true\ndelete:\n  - 'it''s'\n",
    );
    expect(yaml.load(text)).toEqual({ prepend: doc.prepend, append: doc.append, delete: doc.delete });
  });
});

describe('rule building', () => {
  it.each([
    ['MATCH', '', 'DIRECT', false, 'MATCH,DIRECT'],
    ['GEOIP', 'CN', 'DIRECT', true, 'GEOIP,CN,DIRECT,no-resolve'],
    ['DOMAIN', 'example.com', 'Proxy', true, 'DOMAIN,example.com,Proxy'],
    ['DST-PORT', '443', 'REJECT', false, 'DST-PORT,443,REJECT'],
    ['IP-CIDR', '10.0.0.0/8', 'DIRECT', true, 'IP-CIDR,10.0.0.0/8,DIRECT,no-resolve'],
    ['IP-CIDR6', '2620:0:2d0:200::7/32', 'DIRECT', false, 'IP-CIDR6,2620:0:2d0:200::7/32,DIRECT'],
    ['NETWORK', 'udp', 'DIRECT', false, 'NETWORK,udp,DIRECT'],
    ['IP-ASN', '13335', 'DIRECT', false, 'IP-ASN,13335,DIRECT'],
  ])('%s %s builds its text', (type, content, policy, noResolve, text) => {
    expect(buildRule(type, content, policy, noResolve)).toEqual({ ok: true, rule: text });
  });

  it.each([
    ['DOMAIN', '', 'Rule Condition Required'],
    ['IP-CIDR', '10.0.0.1', 'Invalid Rule'],
    ['IP-CIDR', '10.0.0.1/33', 'Invalid Rule'],
    ['IP-CIDR', '/8', 'Invalid Rule'],
    ['IP-CIDR6', 'fd00::/129', 'Invalid Rule'],
    ['DST-PORT', '0', 'Invalid Rule'],
    ['DST-PORT', '65536', 'Invalid Rule'],
    ['DST-PORT', '080', 'Invalid Rule'],
    ['DST-PORT', '+80', 'Invalid Rule'],
    ['NETWORK', 'TCP', 'Invalid Rule'],
    ['UID', '0', 'Invalid Rule'],
    ['IP-ASN', 'abc', 'Invalid Rule'],
  ])('%s %j fails', (type, content, error) => {
    expect(buildRule(type, content, 'DIRECT', false)).toEqual({ ok: false, error });
  });

  it('splits a rule text for its row', () => {
    expect(ruleParts('GEOIP,CN,DIRECT,no-resolve')).toEqual({ type: 'GEOIP', content: 'CN', policy: 'DIRECT' });
    expect(ruleParts('AND,((DOMAIN,a.com),(NETWORK,UDP)),Proxy')).toEqual({
      type: 'AND',
      content: '((DOMAIN,a.com),(NETWORK,UDP))',
      policy: 'Proxy',
    });
    expect(ruleParts('MATCH,DIRECT')).toEqual({ type: 'MATCH', content: '', policy: 'DIRECT' });
  });
});

describe('editing the lists', () => {
  const empty = (): SeqMap<string> => ({ prepend: [], append: [], delete: [] });

  it('adds a rule once per list, and the same rule to both lists', () => {
    let doc = addRule(empty(), 'prepend', 'MATCH,DIRECT');
    doc = addRule(doc, 'prepend', 'MATCH,DIRECT');
    doc = addRule(doc, 'prepend', 'DOMAIN,a,DIRECT');
    doc = addRule(doc, 'append', 'MATCH,DIRECT');
    expect(doc).toEqual({ prepend: ['DOMAIN,a,DIRECT', 'MATCH,DIRECT'], append: ['MATCH,DIRECT'], delete: [] });
  });

  it('moves a rule to the other list without doubling it there', () => {
    const doc = { prepend: ['A', 'B'], append: ['B'], delete: [] };
    expect(switchRuleList(doc, 'prepend', 'B')).toEqual({ prepend: ['A'], append: ['B'], delete: [] });
    expect(switchRuleList(doc, 'prepend', 'A')).toEqual({ prepend: ['B'], append: ['B', 'A'], delete: [] });
    expect(switchRuleList(doc, 'append', 'B')).toEqual({ prepend: ['A', 'B'], append: [], delete: [] });
  });

  it('marking an own entry and restoring it leaves the delete list as before', () => {
    const doc = { prepend: [], append: [], delete: ['X,1,DIRECT'] };
    const marked = toggleDelete(doc, 'DOMAIN,a,DIRECT');
    expect(marked.delete).toEqual(['X,1,DIRECT', 'DOMAIN,a,DIRECT']);
    expect(toggleDelete(marked, 'DOMAIN,a,DIRECT')).toEqual(doc);
  });

  it('deletes a prepend or append entry by its key', () => {
    const doc: SeqMap<Mapping> = { prepend: [{ name: 'a' }, { name: 'b' }], append: [{ name: 'a' }], delete: [] };
    expect(removeEntry('proxies', doc, 'prepend', 'a')).toEqual({ ...doc, prepend: [{ name: 'b' }] });
  });

  it('moves within one category only', () => {
    const doc = { prepend: ['A', 'B', 'C'], append: ['X', 'Y'], delete: [] };
    expect(dropEntry('rules', doc, 'prepend:C', 'prepend:A').prepend).toEqual(['C', 'A', 'B']);
    expect(dropEntry('rules', doc, 'prepend:A', 'prepend:C').prepend).toEqual(['B', 'C', 'A']);
    expect(dropEntry('rules', doc, 'prepend:A', 'append:Y')).toBe(doc);
    expect(dropEntry('rules', doc, 'original:A', 'original:B')).toBe(doc);
    expect(dropEntry('rules', doc, 'prepend:A', 'prepend:gone')).toBe(doc);
  });

  it('keeps rule texts with colons whole when moving', () => {
    const doc = { prepend: ['IP-CIDR6,fd00::/8,DIRECT', 'MATCH,DIRECT'], append: [], delete: [] };
    expect(dropEntry('rules', doc, 'prepend:MATCH,DIRECT', 'prepend:IP-CIDR6,fd00::/8,DIRECT').prepend).toEqual([
      'MATCH,DIRECT',
      'IP-CIDR6,fd00::/8,DIRECT',
    ]);
  });

  it('a drop in a filtered view moves to the target position in the full list', () => {
    const doc = { prepend: ['DOMAIN,a,P', 'DOMAIN,b,P', 'GEOIP,CN,P', 'DOMAIN,c,P'], append: [], delete: [] };
    const shown = visibleEntries('rules', doc, [], (t) => t.startsWith('DOMAIN'));
    expect(shown.map((e) => e.key)).toEqual(['DOMAIN,a,P', 'DOMAIN,b,P', 'DOMAIN,c,P']);
    expect(dropEntry('rules', doc, shown[2].id, shown[0].id).prepend).toEqual([
      'DOMAIN,c,P',
      'DOMAIN,a,P',
      'DOMAIN,b,P',
      'GEOIP,CN,P',
    ]);
  });

  it('lists prepend, own, append; filters and marks deletions; drops nameless proxies', () => {
    const doc: SeqMap<Mapping> = { prepend: [{ name: 'p1' }, { type: 'ss' }], append: [{ name: 'a1' }], delete: ['o2'] };
    const rows = visibleEntries('proxies', doc, [{ name: 'o1' }, { name: 'o2' }, { name: '' }], () => true);
    expect(rows.map((r) => [r.id, r.deleted])).toEqual([
      ['prepend:p1', false],
      ['original:o1', false],
      ['original:o2', true],
      ['append:a1', false],
    ]);
    expect(visibleEntries('proxies', doc, [{ name: 'o1' }], (t) => t.includes('1')).map((r) => r.id)).toEqual([
      'prepend:p1',
      'original:o1',
      'append:a1',
    ]);
  });

  it('moves a proxy by name', () => {
    const list = [{ name: 'a' }, { name: 'b' }, { name: 'c' }];
    expect(moveEntry('proxies', list, 'a', 'c').map((p) => p.name)).toEqual(['b', 'c', 'a']);
    expect(moveEntry('proxies', list, 'a', 'a')).toBe(list);
  });
});

describe('context names', () => {
  it('policies: built-ins, then groups after the groups document is applied', () => {
    const groups = { prepend: [{ name: 'First' }], append: [{ name: 'Last' }], delete: ['Gone'] };
    expect(policyNames(groups, [{ name: 'Proxy' }, { name: 'Gone' }, 'Bare', { name: 'DIRECT' }])).toEqual([
      'DIRECT',
      'REJECT',
      'REJECT-DROP',
      'PASS',
      'First',
      'Proxy',
      'Bare',
      'Last',
    ]);
  });

  it('proxy choices: groups then proxies, each after its document, once each', () => {
    const groups = { prepend: [{ name: 'G1' }], append: [], delete: ['G2'] };
    const proxies = { prepend: [{ name: 'p0' }], append: [{ name: 'G1' }], delete: ['p2'] };
    expect(proxyChoices(groups, [{ name: 'G2' }, { name: 'G3' }], proxies, [{ name: 'p1' }, { name: 'p2' }])).toEqual([
      'DIRECT',
      'REJECT',
      'REJECT-DROP',
      'PASS',
      'G1',
      'G3',
      'p0',
      'p1',
    ]);
  });

  it('provider names from the profile, its merge item and the global Merge, first first', () => {
    expect(
      keysAcross('rule-providers', { 'rule-providers': { a: {}, b: {} } }, null, { 'rule-providers': { b: {}, c: {} } }, 'text'),
    ).toEqual(['a', 'b', 'c']);
  });
});

describe('groups', () => {
  const doc: SeqMap<Mapping> = { prepend: [{ name: 'P' }], append: [{ name: 'A' }], delete: [] };
  const own = [{ name: 'Own' }];

  it.each([
    ['prepend', '', 'Group Name Required'],
    ['prepend', 'P', 'Group Name Already Exists'],
    ['prepend', 'Own', 'Group Name Already Exists'],
    ['append', 'A', 'Group Name Already Exists'],
  ] as const)('%s %j fails', (where, name, error) => {
    expect(addGroup(doc, own, where, { type: 'select', name })).toEqual({ ok: false, error });
  });

  it('adds the form as one mapping, first in prepend or last in append, empty values left out', () => {
    const form = { type: 'url-test', name: 'A', proxies: ['DIRECT'], use: [], url: '', interval: 300, lazy: true, hidden: false };
    const r = addGroup(doc, own, 'prepend', form);
    expect(r).toEqual({
      ok: true,
      doc: {
        ...doc,
        prepend: [{ type: 'url-test', name: 'A', proxies: ['DIRECT'], interval: 300, lazy: true, hidden: false }, { name: 'P' }],
      },
    });
    const r2 = addGroup(doc, own, 'append', { ...form, name: 'P' });
    expect(r2.ok && r2.doc.append.map((g) => g.name)).toEqual(['A', 'P']);
  });
});

describe('importing share links', () => {
  const manual = () => {
    const queue: (() => void)[] = [];
    return { timers: { defer: (fn: () => void) => void queue.push(fn) }, queue };
  };
  const links = Array.from({ length: 10 }, (_, i) => `trojan://pw@h${i}.example.com:443#n${i}`);

  it('decodes a Base64 subscription body of ten links into ten proxies', async () => {
    const body = Buffer.from(links.join('\n')).toString('base64');
    const { timers } = manual();
    const got = await importProxies(body, parseUri, timers);
    expect(got.map((p) => p.name)).toEqual(links.map((_, i) => `n${i}`));
  });

  it('keeps the first of two links with the same name and skips lines that fail', async () => {
    const text = ['trojan://a@h1:1#same', 'not a link', '', 'trojan://b@h2:2#same', '  ss://aes-128-gcm:p@h3:3#x  '].join('\n');
    const got = await importProxies(text, parseUri, manual().timers);
    expect(got.map((p) => [p.name, p.server])).toEqual([
      ['same', 'h1'],
      ['x', 'h3'],
    ]);
  });

  it('parses 50 lines per turn of the event loop', async () => {
    const many = Array.from({ length: 120 }, (_, i) => `trojan://p@h:1#n${i}`).join('\n');
    const { timers, queue } = manual();
    let seen = 0;
    const parse = (line: string) => {
      seen += 1;
      return parseUri(line);
    };
    const done = importProxies(many, parse, timers);
    expect(seen).toBe(50);
    queue.shift()?.();
    expect(seen).toBe(100);
    queue.shift()?.();
    expect((await done).length).toBe(120);
  });

  it('puts imports before the prepend entries or after the append entries', () => {
    const doc: SeqMap<Mapping> = { prepend: [{ name: 'old' }], append: [{ name: 'old2' }], delete: [] };
    const add = [{ name: 'n1' }, { name: 'old' }];
    expect(addProxies(doc, 'prepend', add).prepend.map((p) => p.name)).toEqual(['n1', 'old', 'old']);
    expect(addProxies(doc, 'append', add).append.map((p) => p.name)).toEqual(['old2', 'n1', 'old']);
    expect(addProxies(doc, 'append', [])).toBe(doc);
  });
});
