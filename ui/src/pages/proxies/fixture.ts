// A small proxy view for the page's tests: groups by name with their members, nodes by
// name (optionally from a provider, with a type and a delay history).
import type { ProxyGroupView, ProxyMemberRef, ProxyNodeView, ProxyViewV1 } from '../../services/cmds';

const flags = { udp: false, xudp: false, tfo: false, mptcp: false, smux: false };

export interface NodeSpec {
  name: string;
  type?: string;
  history?: number[];
  provider?: string;
  id?: string;
}

export function nodeView(n: NodeSpec): ProxyNodeView {
  const id = n.id ?? (n.provider ? `provider:${n.provider}:${n.name}` : `core:${n.name}`);
  return {
    ...flags,
    recordId: id,
    name: n.name,
    type: n.type ?? 'Shadowsocks',
    history: (n.history ?? []).map((delay) => ({ time: '2026-01-01T00:00:00Z', delay })),
    source: n.provider ? { kind: 'provider', providerName: n.provider, proxyName: n.name } : { kind: 'core', proxyName: n.name },
  };
}

export interface GroupSpec {
  name: string;
  type?: string;
  now?: string;
  fixed?: string;
  hidden?: boolean;
  // Node names, "group:<name>" for groups, "?<name>" for a missing member.
  members: string[];
}

export function makeView(p: { nodes: NodeSpec[]; groups: GroupSpec[]; global?: GroupSpec | null }): ProxyViewV1 {
  const records: Record<string, ProxyNodeView> = {};
  const byName = new Map<string, string>();
  for (const n of p.nodes) {
    const r = nodeView(n);
    records[r.recordId] = r;
    byName.set(n.name, r.recordId);
  }
  const ref = (m: string): ProxyMemberRef => {
    if (m.startsWith('group:')) return { kind: 'group', name: m.slice(6) };
    if (m.startsWith('?')) return { kind: 'unresolved', name: m.slice(1), reason: 'missing' };
    const id = byName.get(m);
    if (!id) throw new Error(`fixture: no node ${m}`);
    return { kind: 'node', name: m, recordId: id };
  };
  const group = (g: GroupSpec): ProxyGroupView => ({
    ...flags,
    name: g.name,
    type: g.type ?? 'Selector',
    now: g.now,
    fixed: g.fixed,
    hidden: g.hidden,
    history: [],
    members: g.members.map(ref),
  });
  return {
    schemaVersion: 1,
    orderSource: 'runtime',
    providerState: 'ready',
    global: p.global ? group(p.global) : null,
    direct: null,
    groups: p.groups.map(group),
    records,
    standalone: Object.values(records)
      .filter((r) => r.source.kind === 'core')
      .map((r) => r.recordId),
    providers: [],
  };
}
