// The ports dialog's form and checks, and the tunnel form's address checks.
import type {
  IPelmar,
  ListenerTransport,
  ProxyGroupView,
  ProxyMemberRef,
  ProxyPortSettings,
  ProxyViewV1,
} from '../../services/cmds';

export type Listener = 'socks' | 'http' | 'redir' | 'tproxy';

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const flag = (v: unknown) => v === true;

export function portsFormFrom(settings: IPelmar | undefined, info: Record<string, unknown> | undefined): ProxyPortSettings {
  const s = settings ?? {};
  return {
    mixedPort: num(s.pelmar_mixed_port) ?? num(info?.mixed_port) ?? 7897,
    socks: { enabled: flag(s.pelmar_socks_enabled), port: num(s.pelmar_socks_port) ?? 7898 },
    http: { enabled: flag(s.pelmar_http_enabled), port: num(s.pelmar_port) ?? 7899 },
    redir: { enabled: flag(s.pelmar_redir_enabled), port: num(s.pelmar_redir_port) ?? 7895 },
    tproxy: { enabled: flag(s.pelmar_tproxy_enabled), port: num(s.pelmar_tproxy_port) ?? 7896 },
  };
}

// What a port field keeps of typed or pasted text: its first five digits, as a number (0 when
// none are left, which Save then refuses).
export function portFieldValue(text: string): number {
  const digits = text.replace(/\D/g, '').slice(0, 5);
  return digits === '' ? 0 : Number(digits);
}

export function randomPort(random: () => number = Math.random): number {
  return Math.floor(random() * 64511) + 1025;
}

const inRange = (p: number) => Number.isInteger(p) && p >= 1 && p <= 65535;

// The text key of the first refusal, or null when the form may be sent. Hidden and disabled
// listeners are sent too, so their ports must be valid as well.
export function checkPorts(form: ProxyPortSettings): string | null {
  const listeners: Listener[] = ['socks', 'http', 'redir', 'tproxy'];
  if (!inRange(form.mixedPort) || listeners.some((l) => !inRange(form[l].port))) {
    return 'settings.modals.ruruvPort.messages.invalidPort';
  }
  const used = [form.mixedPort, ...listeners.filter((l) => form[l].enabled).map((l) => form[l].port)];
  if (new Set(used).size !== used.length) return 'settings.modals.ruruvPort.messages.duplicatePort';
  return null;
}

// --- tunnels ---

export interface TunnelEntry {
  network: ListenerTransport[];
  address: string;
  target: string;
  proxy?: string;
}

export type TunnelProtocol = 'tcp' | 'udp' | 'tcp+udp';

export interface NodeBinding {
  kind: 'node' | 'group';
  name: string;
  // For a node: where it comes from, and which of the same-named members from that place.
  source?: string;
  occurrence: number;
}

export interface TunnelForm {
  localAddr: string;
  localPort: string;
  targetAddr: string;
  targetPort: string;
  protocol: TunnelProtocol;
  group: string;
  node: NodeBinding | null;
}

export const emptyTunnelForm = (): TunnelForm => ({
  localAddr: '',
  localPort: '',
  targetAddr: '',
  targetPort: '',
  protocol: 'tcp+udp',
  group: '',
  node: null,
});

function ipv4Parts(text: string): number[] | null {
  const parts = text.split('.');
  if (parts.length !== 4) return null;
  const out: number[] = [];
  for (const p of parts) {
    if (!/^\d{1,3}$/.test(p) || (p.length > 1 && p.startsWith('0'))) return null;
    const n = Number(p);
    if (n > 255) return null;
    out.push(n);
  }
  return out;
}

// The eight 16-bit groups of an IPv6 address (an embedded IPv4 tail allowed), or null.
function ipv6Groups(text: string): number[] | null {
  if (text === '' || /[^0-9a-fA-F:.]/.test(text)) return null;
  const halves = text.split('::');
  if (halves.length > 2) return null;
  const side = (s: string): number[] | null => {
    if (s === '') return [];
    const out: number[] = [];
    const pieces = s.split(':');
    for (let i = 0; i < pieces.length; i++) {
      const p = pieces[i];
      if (i === pieces.length - 1 && p.includes('.')) {
        const v4 = ipv4Parts(p);
        if (!v4) return null;
        out.push((v4[0] << 8) | v4[1], (v4[2] << 8) | v4[3]);
        continue;
      }
      if (!/^[0-9a-fA-F]{1,4}$/.test(p)) return null;
      out.push(parseInt(p, 16));
    }
    return out;
  };
  const head = side(halves[0]);
  const tail = halves.length === 2 ? side(halves[1]) : [];
  if (!head || !tail) return null;
  if (halves.length === 1) return head.length === 8 ? head : null;
  const fill = 8 - head.length - tail.length;
  if (fill < 1) return null;
  return [...head, ...new Array<number>(fill).fill(0), ...tail];
}

const unbracket = (s: string) => (s.startsWith('[') && s.endsWith(']') ? s.slice(1, -1) : s);

// The local listen address as the entry stores it, or null when the core must not listen there:
// only the machine itself or a private network, never a public address or a host name.
export function normaliseLocalAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed.toLowerCase() === 'localhost') return 'localhost';
  const host = unbracket(trimmed);
  const v4 = ipv4Parts(host);
  if (v4) {
    const [a, b] = v4;
    const ok = v4.every((x) => x === 0) || a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
    return ok ? host : null;
  }
  const v6 = ipv6Groups(host);
  if (v6) {
    const unspecified = v6.every((x) => x === 0);
    const loopback = v6.slice(0, 7).every((x) => x === 0) && v6[7] === 1;
    const uniqueLocal = (v6[0] & 0xfe00) === 0xfc00;
    const linkLocal = (v6[0] & 0xffc0) === 0xfe80;
    return unspecified || loopback || uniqueLocal || linkLocal ? host : null;
  }
  return null;
}

const LABEL = /^[A-Za-z0-9-]+$/;

export function normaliseTargetAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed.toLowerCase() === 'localhost') return 'localhost';
  const host = unbracket(trimmed);
  if (ipv4Parts(host) || ipv6Groups(host)) return host;
  if (host === '' || host.length > 253) return null;
  const labels = host.split('.');
  return labels.every((l) => l.length > 0 && l.length <= 63 && LABEL.test(l)) ? host : null;
}

export function isTunnelPort(text: string): boolean {
  const t = text.trim();
  return /^(0|[1-9]\d{0,4})$/.test(t) && Number(t) <= 65535;
}

export const joinHostPort = (host: string, port: string) => (host.includes(':') ? `[${host}]:${port}` : `${host}:${port}`);

export const tunnelNetwork = (p: TunnelProtocol): ListenerTransport[] => (p === 'tcp+udp' ? ['tcp', 'udp'] : [p]);

function memberSource(view: ProxyViewV1, m: ProxyMemberRef): string | undefined {
  if (m.kind !== 'node') return undefined;
  const src = view.records[m.recordId]?.source;
  if (!src) return undefined;
  return src.kind === 'provider' ? `provider:${src.providerName}` : 'core';
}

// The members of a group as the node select lists them, each with the binding that names it
// (null where the member does not resolve to a node or a group).
export function groupMembers(view: ProxyViewV1 | undefined, group: string): { name: string; binding: NodeBinding | null }[] {
  const g: ProxyGroupView | undefined = view?.groups.find((x) => x.name === group);
  if (!view || !g) return [];
  const seen = new Map<string, number>();
  return g.members.map((m) => {
    if (m.kind === 'unresolved') return { name: m.name, binding: null };
    const source = memberSource(view, m);
    const k = `${m.kind}\u0000${m.name}\u0000${source ?? ''}`;
    const occurrence = seen.get(k) ?? 0;
    seen.set(k, occurrence + 1);
    return { name: m.name, binding: { kind: m.kind, name: m.name, source, occurrence } };
  });
}

export const sameBinding = (a: NodeBinding | null, b: NodeBinding | null) =>
  a !== null && b !== null && a.kind === b.kind && a.name === b.name && a.source === b.source && a.occurrence === b.occurrence;

export function firstResolvingMember(view: ProxyViewV1 | undefined, group: string): NodeBinding | null {
  return groupMembers(view, group).find((m) => m.binding)?.binding ?? null;
}

const TUNNEL_MESSAGES = 'settings.sections.ruruv.form.fields.tunnels.messages';

// The entry the form describes, or the text key of the first refusal. The node binding is
// looked up again in the group's current members: a member that went away refuses the add.
export function tunnelFromForm(form: TunnelForm, view: ProxyViewV1 | undefined): TunnelEntry | { error: string } {
  if ([form.localAddr, form.localPort, form.targetAddr, form.targetPort].some((v) => v.trim() === '')) {
    return { error: TUNNEL_MESSAGES + '.incomplete' };
  }
  const local = normaliseLocalAddress(form.localAddr);
  if (local === null) return { error: TUNNEL_MESSAGES + '.invalidLocalAddr' };
  if (!isTunnelPort(form.localPort)) return { error: TUNNEL_MESSAGES + '.invalidLocalPort' };
  const target = normaliseTargetAddress(form.targetAddr);
  if (target === null) return { error: TUNNEL_MESSAGES + '.invalidTargetAddr' };
  if (!isTunnelPort(form.targetPort)) return { error: TUNNEL_MESSAGES + '.invalidTargetPort' };
  let proxy: string | undefined;
  if (form.node) {
    const found = groupMembers(view, form.group).find((m) => sameBinding(m.binding, form.node));
    if (!found) return { error: TUNNEL_MESSAGES + '.incomplete' };
    proxy = found.name;
  }
  const entry: TunnelEntry = {
    network: tunnelNetwork(form.protocol),
    address: joinHostPort(local, form.localPort.trim()),
    target: joinHostPort(target, form.targetPort.trim()),
  };
  if (proxy !== undefined) entry.proxy = proxy;
  return entry;
}

// The tunnels of the runtime configuration, every entry kept as it is: the list is written
// back whole, so an entry in the core's short text form must survive a save too.
export type TunnelItem = TunnelEntry | string;

export function tunnelsFrom(runtime: Record<string, unknown> | undefined): TunnelItem[] {
  const list = runtime?.tunnels;
  return Array.isArray(list) ? (list as TunnelItem[]) : [];
}
