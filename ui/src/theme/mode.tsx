import { createContext, type ReactNode, useContext, useState } from 'react';

export type ThemeMode = 'light' | 'dark';

type ModeState = [ThemeMode, (m: ThemeMode) => void];
const ModeContext = createContext<ModeState | null>(null);

export function ThemeModeProvider({ initial, children }: { initial: ThemeMode; children: ReactNode }) {
  const state = useState<ThemeMode>(initial);
  return <ModeContext.Provider value={state}>{children}</ModeContext.Provider>;
}

export function useThemeMode(): ModeState {
  const v = useContext(ModeContext);
  if (!v) throw new Error('useThemeMode must be used within ThemeModeProvider');
  return v;
}

export function initialThemeMode(settingsMode: unknown, windowGlobal: unknown, prefersDark: boolean): ThemeMode {
  if (settingsMode === 'light' || settingsMode === 'dark') return settingsMode;
  if (settingsMode === undefined && (windowGlobal === 'light' || windowGlobal === 'dark')) return windowGlobal;
  return prefersDark ? 'dark' : 'light';
}

export function detectPlatform(userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent) {
  return userAgent.includes('Mac OS X') ? 'macos' : 'windows';
}
