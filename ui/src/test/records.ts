// Records as the backend writes them, for fixtures that name only what they are about.
import type { PendingFailure, PrfItem } from '../services/cmds';

// The members an item always carries on the wire are null unless given.
export const prfItem = (p: Partial<PrfItem>): PrfItem => ({ uid: null, type: null, name: null, file: null, updated: null, ...p });

export const pendingFailure = (p: Partial<PendingFailure> & Pick<PendingFailure, 'code'>): PendingFailure => ({
  detail: '',
  operation: 'systemProxyEnable',
  sequence: 0,
  ...p,
});
