// Pending failures and sidecar failures from the store, shown once per sequence number.
import { useEffect, useRef } from 'react';

import { getCurrentWindow } from '../shell';
import type { PendingFailure } from '../services/cmds';
import { suppressedCodes } from '../services/failure';
import { pushNotice, showSidecarFailure } from '../services/notice';
import { usePendingFailures, useSidecarFailure } from './app-store';

async function windowShown(): Promise<boolean> {
  try {
    const w = getCurrentWindow();
    const [visible, minimized] = await Promise.all([w.isVisible(), w.isMinimized()]);
    return visible && !minimized;
  } catch {
    return false;
  }
}

export function createPendingFailureNotifier(shown: () => Promise<boolean> = windowShown) {
  const lastSequence = new Map<string, number>();
  return async (failures: PendingFailure[]) => {
    const visible = failures.filter((f) => !suppressedCodes.has(f.code));
    if (visible.length === 0 || !(await shown())) return;
    for (const f of visible) {
      if (f.sequence <= (lastSequence.get(f.code) ?? -Infinity)) continue;
      lastSequence.set(f.code, f.sequence);
      pushNotice.error({ code: f.code, detail: f.detail });
    }
  };
}

export function useFailureNotices() {
  const failures = usePendingFailures();
  const sidecar = useSidecarFailure();
  const notifier = useRef(createPendingFailureNotifier());
  useEffect(() => {
    if (sidecar) showSidecarFailure(sidecar);
  }, [sidecar]);
  useEffect(() => {
    void notifier.current(failures);
  }, [failures]);
}
