// The rules page's view of the core's rules and rule providers.
export interface RuleView {
  line: number;
  type: string;
  payload: string;
  proxy: string;
}

// Kinds the reader does not know arrive as {Unknown: text}; both forms show their text.
export function enumText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v && typeof v === 'object' && 'Unknown' in v) return String((v as { Unknown: unknown }).Unknown ?? '');
  return '';
}

const textOf = (v: unknown) => (typeof v === 'string' ? v : '');

// Line numbers are fixed on the whole list, before any search.
export function ruleViews(rules: readonly Record<string, unknown>[]): RuleView[] {
  return rules.map((r, i) => ({ line: i + 1, type: enumText(r.type), payload: textOf(r.payload), proxy: textOf(r.proxy) }));
}

export type TargetColour = 'error' | 'text' | 'primary' | 'secondary' | 'info' | 'warning' | 'success';
const PALETTE: TargetColour[] = ['primary', 'secondary', 'info', 'warning', 'success'];

// A name always gets the same colour: the sum of its UTF-16 code units picks it.
export function targetColour(proxy: string): TargetColour {
  if (proxy === 'REJECT' || proxy === 'REJECT-DROP') return 'error';
  if (proxy === 'DIRECT') return 'text';
  let sum = 0;
  for (let i = 0; i < proxy.length; i++) sum += proxy.charCodeAt(i);
  return PALETTE[sum % PALETTE.length];
}

export interface RuleProviderView {
  name: string;
  behavior: string;
  vehicleType: string;
  ruleCount: number;
  updatedAt?: string;
}

// In the order of the core's map; the dialog lists them by name.
export function providerViews(providers: Record<string, unknown>): RuleProviderView[] {
  return Object.entries(providers).map(([key, v]) => {
    const p = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
    return {
      name: typeof p.name === 'string' && p.name ? p.name : key,
      behavior: enumText(p.behavior),
      vehicleType: enumText(p.vehicleType),
      ruleCount: typeof p.ruleCount === 'number' ? p.ruleCount : 0,
      updatedAt: typeof p.updatedAt === 'string' && p.updatedAt ? p.updatedAt : undefined,
    };
  });
}

export const byName = (list: readonly RuleProviderView[]) =>
  [...list].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
