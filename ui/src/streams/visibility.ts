// Streams pause while nobody can see them: the document hidden or the main window not shown.
import { useEffect, useState } from 'react';

import { getCurrentWindow } from '../shell';

async function evaluate(): Promise<boolean> {
  if (typeof document === 'undefined') return true;
  if (document.visibilityState !== 'visible') return false;
  try {
    return await getCurrentWindow().isVisible();
  } catch {
    return true;
  }
}

export function useVisibility(): boolean {
  const [visible, setVisible] = useState(() => typeof document === 'undefined' || document.visibilityState === 'visible');
  useEffect(() => {
    let mounted = true;
    let fold: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      void evaluate().then((v) => mounted && setVisible(v));
    };
    const later = () => {
      clearTimeout(fold);
      fold = setTimeout(check, 50);
    };
    const pointer = () => setVisible(true);
    document.addEventListener('focus', check);
    document.addEventListener('visibilitychange', check);
    window.addEventListener('focus', check);
    document.addEventListener('pointerdown', pointer);
    const win = getCurrentWindow();
    const unlistens = [
      win.onFocusChanged(later),
      win.onCloseRequested(() => {
        setVisible(false);
        later();
      }),
    ];
    return () => {
      mounted = false;
      clearTimeout(fold);
      document.removeEventListener('focus', check);
      document.removeEventListener('visibilitychange', check);
      window.removeEventListener('focus', check);
      document.removeEventListener('pointerdown', pointer);
      for (const u of unlistens) void u.then((f) => f()).catch(() => {});
    };
  }, []);
  return visible;
}
