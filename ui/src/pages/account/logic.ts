import type { Quota } from '../../services/trial';

const GiB = 1024 ** 3;

// The traffic line and bar: a missing or zero total counts as one byte.
export function quotaView(q: Quota | null): { used: string; total: string; percent: number } {
  const used = q?.used_bytes ?? 0;
  const total = q?.total_bytes || 1;
  return { used: (used / GiB).toFixed(2), total: (total / GiB).toFixed(2), percent: Math.min(100, (used / total) * 100) };
}
