// The proxy-provider cards' figures and the update runs, apart from the dialog.
import dayjs from 'dayjs';

import type { ProxyProviderView } from '../../services/cmds';
import { parseTraffic } from '../../utils/size';

const sizeText = (n: number) => parseTraffic(n).join('');

export function providerUsage(info: ProxyProviderView['subscriptionInfo'] | null | undefined) {
  if (!info) return null;
  const used = (info.upload ?? 0) + (info.download ?? 0);
  const total = info.total ?? 0;
  return {
    text: `${sizeText(used)} / ${sizeText(total)}`,
    expire: info.expire ? dayjs(info.expire * 1000).format('YYYY-MM-DD') : '-',
    percent: total > 0 ? Math.min(Math.round((used * 100) / total) + 1, 100) : null,
  };
}

export function updatedAgo(updatedAt: string | undefined): string {
  if (!updatedAt) return '-';
  const d = dayjs(updatedAt);
  return d.isValid() ? d.fromNow() : '-';
}

export interface UpdateAllHooks {
  update: (name: string) => Promise<unknown>;
  unmark: (name: string) => void;
  onFailure: (name: string, e: unknown) => void;
}

// One after another, never two at once; a failure leaves its provider marked and goes on.
export async function updateEach(names: string[], hooks: UpdateAllHooks) {
  for (const name of names) {
    try {
      await hooks.update(name);
      hooks.unmark(name);
    } catch (e) {
      hooks.onFailure(name, e);
    }
  }
}
