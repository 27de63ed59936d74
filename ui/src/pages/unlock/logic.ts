// The test page's rules: stored results merged per service, the labels and colours of a
// status.
import type { UnlockItem } from '../../services/cmds';

export const RESULTS_KEY = 'tarnwick_unlock_results';

const serviceKey = (name: string) => name.trim().toLowerCase();

// One entry per service: a finished result beats a pending one, the later one beats an
// earlier one of the same kind, and the winner takes what it lacks from the loser.
export function mergeStored(list: UnlockItem[]): Map<string, UnlockItem> {
  const out = new Map<string, UnlockItem>();
  for (const item of list) {
    const key = serviceKey(item.name);
    const old = out.get(key);
    if (!old) {
      out.set(key, { ...item });
      continue;
    }
    const pending = (x: UnlockItem) => x.status === 'Pending';
    const [winner, loser] =
      pending(old) && !pending(item) ? [item, old] : !pending(old) && pending(item) ? [old, item] : [item, old];
    out.set(key, { ...winner, region: winner.region || loser.region, check_time: winner.check_time || loser.check_time });
  }
  return out;
}

// The backend's list with each service's stored result in its place, under the backend's name.
export function withStored(items: UnlockItem[], stored: Map<string, UnlockItem>): UnlockItem[] {
  return items.map((item) => {
    const hit = stored.get(serviceKey(item.name));
    return hit ? { ...hit, name: item.name } : item;
  });
}

export const byName = (list: UnlockItem[]) => [...list].sort((a, b) => a.name.localeCompare(b.name));

export function loadStored(storage: Storage | undefined = globalThis.localStorage): Map<string, UnlockItem> {
  try {
    const text = storage?.getItem(RESULTS_KEY);
    if (!text) return new Map();
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? mergeStored(list as UnlockItem[]) : new Map();
  } catch (e) {
    console.error('Failed to load results from storage:', e);
    return new Map();
  }
}

export function saveStored(list: UnlockItem[], storage: Storage | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(RESULTS_KEY, JSON.stringify(list));
  } catch (e) {
    console.error('Failed to save results to storage:', e);
  }
}

const LABELS: Record<string, string> = {
  Pending: 'pending',
  Yes: 'yes',
  No: 'no',
  Failed: 'failed',
  Risky: 'risky',
  Completed: 'completed',
  'Disallowed ISP': 'disallowedIsp',
  'Originals Only': 'originalsOnly',
  'No (IP Banned By Disney+)': 'noDisney',
  'Unsupported Country/Region': 'unsupportedRegion',
  'Failed (Network Connection)': 'failedNetwork',
};

// The text key of a known status; any other status is shown as it comes.
export const statusLabelKey = (status: string) => (LABELS[status] ? `tests.statuses.test.${LABELS[status]}` : undefined);

export type ChipColour = 'default' | 'success' | 'error' | 'warning' | 'info';
export type BorderColour = 'divider' | 'success' | 'error' | 'warning' | 'info';

export function statusColours(status: string): { chip: ChipColour; border: BorderColour } {
  if (status === 'Pending') return { chip: 'default', border: 'divider' };
  if (status === 'Yes') return { chip: 'success', border: 'success' };
  if (status === 'No') return { chip: 'error', border: 'error' };
  if (status === 'Soon' || status === 'Risky') return { chip: 'warning', border: 'warning' };
  if (status.includes('Failed')) return { chip: 'error', border: 'error' };
  if (status === 'Completed') return { chip: 'info', border: 'info' };
  if (['Disallowed ISP', 'Blocked', 'Unsupported Country/Region'].includes(status)) return { chip: 'error', border: 'divider' };
  return { chip: 'default', border: 'divider' };
}

export type StatusIcon = 'pending' | 'yes' | 'no' | 'soon' | 'other';
export const statusIcon = (status: string): StatusIcon =>
  status === 'Pending' ? 'pending' : status === 'Yes' ? 'yes' : status === 'No' ? 'no' : status === 'Soon' ? 'soon' : 'other';
