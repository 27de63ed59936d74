// The main window's operations, as the desktop shell's window plugin offers them.
import { invoke, listen, type UnlistenFn } from './backend';

export type WindowTheme = 'light' | 'dark';

function call<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:window|${op}`, { label: 'main', ...args });
}

export interface MainWindow {
  label: string;
  isDecorated(): Promise<boolean>;
  setDecorations(on: boolean): Promise<void>;
  setMinimizable(on: boolean): Promise<void>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  close(): Promise<void>;
  theme(): Promise<WindowTheme | null>;
  // null follows the system.
  setTheme(theme: WindowTheme | null): Promise<void>;
  startDragging(): Promise<void>;
  onResized(handler: (size: { width: number; height: number }) => void): Promise<UnlistenFn>;
  onThemeChanged(handler: (theme: WindowTheme) => void): Promise<UnlistenFn>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn>;
  onCloseRequested(handler: () => void): Promise<UnlistenFn>;
}

const mainWindow: MainWindow = {
  label: 'main',
  isDecorated: () => call('is_decorated'),
  setDecorations: (on) => call('set_decorations', { value: on }),
  setMinimizable: (on) => call('set_minimizable', { value: on }),
  minimize: () => call('minimize'),
  maximize: () => call('maximize'),
  unmaximize: () => call('unmaximize'),
  isMaximized: () => call('is_maximized'),
  isMinimized: () => call('is_minimized'),
  isVisible: () => call('is_visible'),
  close: () => call('close'),
  theme: () => call('theme'),
  setTheme: (theme) => call('set_theme', { value: theme }),
  startDragging: () => call('start_dragging'),
  onResized: (h) => listen<{ width: number; height: number }>('window://resized', (e) => h(e.payload)),
  onThemeChanged: (h) => listen<WindowTheme>('window://theme-changed', (e) => h(e.payload)),
  onFocusChanged: (h) => listen<boolean>('window://focus-changed', (e) => h(e.payload)),
  onCloseRequested: (h) => listen('window://close-requested', () => h()),
};

export function getCurrentWindow(): MainWindow {
  return mainWindow;
}

// Marked elements move the window; the nearest mark decides, so a "false" block keeps its
// inner controls clickable.
export function dragRegionOf(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target.closest('[data-window-drag-region]') : null;
  return el?.getAttribute('data-window-drag-region') === 'true';
}

export function installDragRegions(doc: Document, win: MainWindow = mainWindow) {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1 || !dragRegionOf(e.target)) return;
    e.preventDefault();
    win.startDragging().catch((err) => console.warn('[window] drag failed:', err));
  };
  doc.addEventListener('mousedown', onDown);
  return () => doc.removeEventListener('mousedown', onDown);
}
