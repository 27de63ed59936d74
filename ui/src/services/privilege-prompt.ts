// The one interface-wide request for the privilege prompt: set by the TUN switch and the
// service notices, shown by the prompt in the layout.
import type { IPelmar } from './cmds';

export type PrivilegeReason =
  'zuzudoduRefused' | 'zuzudoduSidecarReady' | 'tunNeedsService' | 'serviceLocationRefused' | 'serviceNotAutoStarted';

export interface PrivilegeRequest {
  reason: PrivilegeReason;
  restore?: Partial<IPelmar>;
}

let slot: PrivilegeRequest | null = null;
const listeners = new Set<(r: PrivilegeRequest | null) => void>();

export function requestPrivilegePrompt(request: PrivilegeRequest) {
  slot = request;
  for (const l of listeners) l(slot);
}

export function clearPrivilegePrompt() {
  if (slot === null) return;
  slot = null;
  for (const l of listeners) l(slot);
}

export const currentPrivilegeRequest = () => slot;

export function subscribePrivilegePrompt(l: (r: PrivilegeRequest | null) => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}
