// The edit documents of a profile's rules, proxies and groups: entries to put before the
// profile's own, after them, and the own entries to remove.
import yaml from 'js-yaml';

import { isIPv4, isIPv6 } from '../../../services/link-parsers/parse-uri';

export type Mapping = Record<string, unknown>;
export type Kind = 'rules' | 'proxies' | 'groups';
export type Category = 'prepend' | 'original' | 'append';

export interface SeqMap<T> {
  prepend: T[];
  append: T[];
  delete: string[];
}

export type Parsed = { ok: true; value: unknown } | { ok: false };

// A text of comments and blank lines is the empty document, not an error.
export function parseYamlSafe(text: string): Parsed {
  if (text.split('\n').every((l) => l.trim() === '' || l.trimStart().startsWith('#'))) return { ok: true, value: {} };
  try {
    return { ok: true, value: yaml.load(text) ?? {} };
  } catch (e) {
    console.warn('parseYamlSafe failed', e);
    return { ok: false };
  }
}

const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const isMapping = (v: unknown): v is Mapping => !!v && typeof v === 'object' && !Array.isArray(v);

export function readSeqMap(kind: 'rules', value: unknown): SeqMap<string>;
export function readSeqMap(kind: 'proxies' | 'groups', value: unknown): SeqMap<Mapping>;
export function readSeqMap(kind: Kind, value: unknown): SeqMap<unknown> {
  const doc = isMapping(value) ? value : {};
  if (kind === 'rules') {
    const keep = (v: unknown) => asList(v).filter((x) => x !== null && x !== undefined);
    return { prepend: keep(doc.prepend), append: keep(doc.append), delete: keep(doc.delete) as string[] };
  }
  if (kind === 'groups') {
    const names: string[] = [];
    for (const d of asList(doc.delete)) {
      const name = typeof d === 'string' ? d : isMapping(d) && typeof d.name === 'string' ? d.name : '';
      if (name !== '' && !names.includes(name)) names.push(name);
    }
    return { prepend: asList(doc.prepend), append: asList(doc.append), delete: names };
  }
  return { prepend: asList(doc.prepend), append: asList(doc.append), delete: asList(doc.delete) as string[] };
}

export function dumpSeqMap(doc: SeqMap<unknown>): string {
  return yaml.dump(
    { prepend: doc.prepend, append: doc.append, delete: doc.delete },
    { indent: 2, quotingType: "'", forceQuotes: true, lineWidth: -1, noRefs: true },
  );
}

// The key an entry is found by: the rule text, or the name of a proxy or group.
export function entryKey(kind: Kind, entry: unknown): string {
  if (kind === 'rules') return String(entry);
  if (typeof entry === 'string') return entry;
  return isMapping(entry) && typeof entry.name === 'string' ? entry.name : '';
}

export interface ListEntry<T> {
  id: string;
  category: Category;
  key: string;
  value: T;
  deleted: boolean;
}

// What the sortable list shows: prepend, the profile's own entries, append; each filtered.
export function visibleEntries<T>(kind: Kind, doc: SeqMap<T>, own: T[], match: (text: string) => boolean): ListEntry<T>[] {
  const out: ListEntry<T>[] = [];
  const add = (category: Category, list: T[]) => {
    for (const value of list) {
      const key = entryKey(kind, value);
      if (kind === 'proxies' && key === '') continue;
      if (!match(key)) continue;
      out.push({ id: `${category}:${key}`, category, key, value, deleted: category === 'original' && doc.delete.includes(key) });
    }
  };
  add('prepend', doc.prepend);
  add('original', own);
  add('append', doc.append);
  return out;
}

// Moves the entry with key `from` to the index of the entry with key `to`, within one list.
export function moveEntry<T>(kind: Kind, list: T[], from: string, to: string): T[] {
  if (from === to) return list;
  const a = list.findIndex((e) => entryKey(kind, e) === from);
  const b = list.findIndex((e) => entryKey(kind, e) === to);
  if (a < 0 || b < 0) return list;
  const next = [...list];
  const [moved] = next.splice(a, 1);
  next.splice(b, 0, moved);
  return next;
}

// A drop of `activeId` on `overId` (ids as the list gives them): moves within its category
// only, so dragging a prepend entry onto an append one changes nothing.
export function dropEntry<T>(kind: Kind, doc: SeqMap<T>, activeId: string, overId: string): SeqMap<T> {
  const [ca, ...ka] = activeId.split(':');
  const [co, ...ko] = overId.split(':');
  if (ca !== co || (ca !== 'prepend' && ca !== 'append')) return doc;
  const list = moveEntry(kind, doc[ca], ka.join(':'), ko.join(':'));
  return list === doc[ca] ? doc : { ...doc, [ca]: list };
}

export function toggleDelete<T>(doc: SeqMap<T>, key: string): SeqMap<T> {
  const del = doc.delete.includes(key) ? doc.delete.filter((k) => k !== key) : [...doc.delete, key];
  return { ...doc, delete: del };
}

export function removeEntry<T>(kind: Kind, doc: SeqMap<T>, category: 'prepend' | 'append', key: string): SeqMap<T> {
  return { ...doc, [category]: doc[category].filter((e) => entryKey(kind, e) !== key) };
}

// A prepend rule goes to the end of the append list, and the other way; never twice there.
export function switchRuleList(doc: SeqMap<string>, from: 'prepend' | 'append', rule: string): SeqMap<string> {
  const to = from === 'prepend' ? 'append' : 'prepend';
  const target = doc[to].includes(rule) ? doc[to] : [...doc[to], rule];
  return { ...doc, [from]: doc[from].filter((r) => r !== rule), [to]: target };
}

export function addRule(doc: SeqMap<string>, where: 'prepend' | 'append', rule: string): SeqMap<string> {
  if (doc[where].includes(rule)) return doc;
  return { ...doc, [where]: where === 'prepend' ? [rule, ...doc.prepend] : [...doc.append, rule] };
}

// ---------------------------------------------------------------- rules

type Check = 'number' | 'cidr' | 'port' | 'network';
export interface RuleType {
  type: string;
  example?: string;
  noResolve?: boolean;
  check?: Check;
}

const SAMPLE = 'example.com';
export const RULE_TYPES: RuleType[] = [
  { type: 'DOMAIN', example: SAMPLE },
  { type: 'DOMAIN-SUFFIX', example: SAMPLE },
  { type: 'DOMAIN-KEYWORD', example: 'example' },
  { type: 'DOMAIN-REGEX', example: 'example.*' },
  { type: 'GEOSITE', example: 'youtube' },
  { type: 'GEOIP', example: 'CN', noResolve: true },
  { type: 'SRC-GEOIP', example: 'CN' },
  { type: 'IP-ASN', example: '13335', noResolve: true, check: 'number' },
  { type: 'SRC-IP-ASN', example: '9808', check: 'number' },
  { type: 'IP-CIDR', example: '127.0.0.0/8', noResolve: true, check: 'cidr' },
  { type: 'IP-CIDR6', example: '2620:0:2d0:200::7/32', noResolve: true, check: 'cidr' },
  { type: 'SRC-IP-CIDR', example: '192.168.1.201/32', check: 'cidr' },
  { type: 'IP-SUFFIX', example: '8.8.8.8/24', noResolve: true, check: 'cidr' },
  { type: 'SRC-IP-SUFFIX', example: '192.168.1.201/8', check: 'cidr' },
  { type: 'SRC-PORT', example: '7777', check: 'port' },
  { type: 'DST-PORT', example: '80', check: 'port' },
  { type: 'IN-PORT', example: '7897', check: 'port' },
  { type: 'DSCP', example: '4' },
  { type: 'PROCESS-NAME', example: 'chrome.exe' },
  {
    type: 'PROCESS-PATH',
    example: 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe',
  },
  { type: 'PROCESS-NAME-REGEX', example: '.*telegram.*' },
  {
    type: 'PROCESS-PATH-REGEX',
    example: '(?i).*Application\\chrome.*',
  },
  { type: 'NETWORK', example: 'udp', check: 'network' },
  { type: 'UID', example: '1001', check: 'number' },
  { type: 'IN-TYPE', example: 'SOCKS/HTTP' },
  { type: 'IN-USER', example: 'mihomo' },
  { type: 'IN-NAME', example: 'ss' },
  { type: 'SUB-RULE', example: '(NETWORK,tcp)' },
  { type: 'RULE-SET', example: 'providername', noResolve: true },
  { type: 'AND', example: `((DOMAIN,${SAMPLE}),(NETWORK,UDP))` },
  { type: 'OR', example: `((NETWORK,UDP),(DOMAIN,${SAMPLE}))` },
  { type: 'NOT', example: `((DOMAIN,${SAMPLE}))` },
  { type: 'MATCH' },
];

export const BUILTIN_POLICIES = ['DIRECT', 'REJECT', 'REJECT-DROP', 'PASS'];

function validCidr(text: string): boolean {
  const s = text.trim();
  const slash = s.indexOf('/');
  if (slash < 1) return false;
  const addr = s.slice(0, slash);
  const bits = s.slice(slash + 1);
  if (!/^\d{1,3}$/.test(bits)) return false;
  const n = Number(bits);
  if (isIPv4(addr)) return n <= 32;
  if (isIPv6(addr)) return n <= 128;
  return false;
}

const CHECKS: Record<Check, (c: string) => boolean> = {
  number: (c) => {
    const n = Number(c);
    return !Number.isNaN(n) && n !== 0;
  },
  cidr: validCidr,
  port: (c) => /^[1-9]\d*$/.test(c) && Number(c) <= 65535,
  network: (c) => c === 'tcp' || c === 'udp',
};

export type RuleResult = { ok: true; rule: string } | { ok: false; error: 'Rule Condition Required' | 'Invalid Rule' };

export function buildRule(type: string, content: string, policy: string, noResolve: boolean): RuleResult {
  const def = RULE_TYPES.find((r) => r.type === type);
  if (type !== 'MATCH' && content === '') return { ok: false, error: 'Rule Condition Required' };
  if (def?.check && !CHECKS[def.check](content)) return { ok: false, error: 'Invalid Rule' };
  let rule = type;
  if (type !== 'MATCH') rule += `,${content}`;
  rule += `,${policy}`;
  if (def?.noResolve && noResolve) rule += ',no-resolve';
  return { ok: true, rule };
}

export function ruleParts(rule: string): { type: string; content: string; policy: string } {
  const text = rule.replace(',no-resolve', '');
  const a = text.indexOf(',');
  const b = text.lastIndexOf(',');
  if (a < 0) return { type: text, content: '', policy: '' };
  return { type: text.slice(0, a), content: a === b ? '' : text.slice(a + 1, b), policy: text.slice(b + 1) };
}

// ---------------------------------------------------------------- context names

const groupName = (g: unknown) => entryKey('groups', g);

// The groups after the groups document is applied: prepend, own not deleted, append.
export function appliedNames(doc: SeqMap<unknown>, own: unknown[], key: (v: unknown) => string): string[] {
  return [...doc.prepend.map(key), ...own.map(key).filter((n) => !doc.delete.includes(n)), ...doc.append.map(key)].filter(
    (n) => n !== '',
  );
}

export function policyNames(groupsDoc: SeqMap<unknown>, ownGroups: unknown[]): string[] {
  return unique([...BUILTIN_POLICIES, ...appliedNames(groupsDoc, ownGroups, groupName)]);
}

export function proxyChoices(
  groupsDoc: SeqMap<unknown>,
  ownGroups: unknown[],
  proxiesDoc: SeqMap<unknown>,
  ownProxies: unknown[],
): string[] {
  return unique([
    ...BUILTIN_POLICIES,
    ...appliedNames(groupsDoc, ownGroups, groupName),
    ...appliedNames(proxiesDoc, ownProxies, (p) => entryKey('proxies', p)),
  ]);
}

// The keys of one mapping across the profile, its merge item and the global Merge, first first.
export function keysAcross(key: string, ...docs: unknown[]): string[] {
  const out: string[] = [];
  for (const d of docs) if (isMapping(d) && isMapping(d[key])) out.push(...Object.keys(d[key] as Mapping));
  return unique(out);
}

export function unique(names: string[]): string[] {
  return [...new Set(names)];
}

// ---------------------------------------------------------------- groups

export const GROUP_TYPES = ['select', 'url-test', 'fallback', 'load-balance', 'relay'] as const;
export const EXCLUDE_TYPES = [
  'Direct',
  'Reject',
  'RejectDrop',
  'Compatible',
  'Pass',
  'Dns',
  'Shadowsocks',
  'ShadowsocksR',
  'Snell',
  'Socks5',
  'Http',
  'Vmess',
  'Vless',
  'Trojan',
  'Hysteria',
  'Hysteria2',
  'WireGuard',
  'Tuic',
  'Mieru',
  'Masque',
  'AnyTLS',
  'Sudoku',
  'Relay',
  'Selector',
  'Fallback',
  'URLTest',
  'LoadBalance',
  'Ssh',
];

export const initialGroupForm = (): Mapping => ({
  type: 'select',
  name: '',
  interval: 300,
  timeout: 5000,
  'max-failed-times': 5,
  lazy: true,
});

// The form as one group mapping: unset and empty values left out.
export function groupFromForm(form: Mapping): Mapping {
  const out: Mapping = {};
  for (const [k, v] of Object.entries(form)) {
    if (v === undefined || v === '' || (Array.isArray(v) && v.length === 0)) continue;
    if (typeof v === 'number' && Number.isNaN(v)) continue;
    out[k] = v;
  }
  return out;
}

export type GroupResult =
  { ok: true; doc: SeqMap<Mapping> } | { ok: false; error: 'Group Name Required' | 'Group Name Already Exists' };

export function addGroup(doc: SeqMap<Mapping>, own: unknown[], where: 'prepend' | 'append', form: Mapping): GroupResult {
  const name = typeof form.name === 'string' ? form.name : '';
  if (name === '') return { ok: false, error: 'Group Name Required' };
  if ([...doc[where], ...own].some((g) => groupName(g) === name)) return { ok: false, error: 'Group Name Already Exists' };
  const group = groupFromForm(form);
  return { ok: true, doc: { ...doc, [where]: where === 'prepend' ? [group, ...doc.prepend] : [...doc.append, group] } };
}

// ---------------------------------------------------------------- proxies

export interface ImportTimers {
  defer: (fn: () => void) => void;
}

const realTimers: ImportTimers = { defer: (fn) => void setTimeout(fn, 0) };

// The pasted text as lines: a whole Base64 subscription body is decoded first.
export function importLines(text: string): string[] {
  let body: string;
  try {
    body = atob(text.replace(/\s+/g, ''));
  } catch {
    body = text;
  }
  return body.split('\n');
}

// Parses 50 lines per turn so a long paste never freezes the window; names repeated within
// the import keep their first proxy.
export function importProxies(
  text: string,
  parse: (line: string) => Mapping,
  timers: ImportTimers = realTimers,
): Promise<Mapping[]> {
  const lines = importLines(text);
  const kept: Mapping[] = [];
  const names = new Set<string>();
  return new Promise((resolve) => {
    let at = 0;
    const step = () => {
      const end = Math.min(at + 50, lines.length);
      for (; at < end; at++) {
        const line = lines[at].trim();
        try {
          const proxy = parse(line);
          const name = String(proxy.name);
          if (names.has(name)) continue;
          names.add(name);
          kept.push(proxy);
        } catch (e) {
          console.warn('[ProxiesEditorViewer] parseUri failed for line:', line, e);
        }
      }
      if (at < lines.length) timers.defer(step);
      else resolve(kept);
    };
    step();
  });
}

export function addProxies(doc: SeqMap<Mapping>, where: 'prepend' | 'append', proxies: Mapping[]): SeqMap<Mapping> {
  if (proxies.length === 0) return doc;
  return where === 'prepend'
    ? { ...doc, prepend: [...proxies, ...doc.prepend] }
    : { ...doc, append: [...doc.append, ...proxies] };
}
