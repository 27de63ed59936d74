// The main window's state and actions, for the custom title bar.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from 'react';

import { getCurrentWindow, type MainWindow } from '../shell';

interface WindowState {
  decorated: boolean | null;
  maximized: boolean | null;
  minimize: () => Promise<void>;
  close: () => Promise<void>;
  toggleMaximize: () => Promise<void>;
  toggleDecorations: () => Promise<void>;
  currentWindow: MainWindow;
}

const WindowContext = createContext<WindowState | null>(null);
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function WindowProvider({ children }: { children: ReactNode }) {
  const currentWindow = getCurrentWindow();
  const [decorated, setDecorated] = useState<boolean | null>(null);
  const [maximized, setMaximized] = useState<boolean | null>(null);

  useEffect(() => {
    let active = true;
    currentWindow.isDecorated().then(
      (d) => active && setDecorated(d),
      (e) => console.warn('[WindowProvider] decorations unknown:', e),
    );
    currentWindow.setMinimizable(true).catch(() => {});
    let timer: ReturnType<typeof setTimeout> | undefined;
    let last: string | undefined;
    const unlisten = currentWindow.onResized((size) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const key = `${size.width}x${size.height}`;
        if (key === last) return;
        last = key;
        currentWindow.isMaximized().then(
          (m) => active && setMaximized(m),
          () => {},
        );
      }, 300);
    });
    return () => {
      active = false;
      clearTimeout(timer);
      unlisten.then((u) => u()).catch((e) => console.error('[WindowProvider] 清理监听器失败:', e));
    };
  }, [currentWindow]);

  const minimize = useCallback(async () => {
    await wait(10);
    await currentWindow.minimize();
  }, [currentWindow]);
  const close = useCallback(async () => {
    await wait(20);
    await currentWindow.close();
  }, [currentWindow]);
  const toggleMaximize = useCallback(async () => {
    if (maximized) {
      await currentWindow.unmaximize();
      setMaximized(false);
    } else {
      await currentWindow.maximize();
      setMaximized(true);
    }
  }, [currentWindow, maximized]);
  const toggleDecorations = useCallback(async () => {
    const d = await currentWindow.isDecorated();
    await currentWindow.setDecorations(!d);
    setDecorated(!d);
  }, [currentWindow]);

  const value = useMemo(
    () => ({ decorated, maximized, minimize, close, toggleMaximize, toggleDecorations, currentWindow }),
    [decorated, maximized, minimize, close, toggleMaximize, toggleDecorations, currentWindow],
  );
  return <WindowContext.Provider value={value}>{children}</WindowContext.Provider>;
}

export function useWindow(): WindowState {
  const v = useContext(WindowContext);
  if (!v) throw new Error('useWindow must be used within WindowProvider');
  return v;
}
