// Before the first render: read the settings once, choose the language, pick the mode.
import type { IPelmar } from './cmds';
import { getPelmarConfig } from './cmds';
import { initializeLanguage, normalizeLanguage, readStoredLanguage, storeLanguage } from './i18n';
import { initialThemeMode, type ThemeMode } from '../theme/mode';

export interface PreloadResult {
  settings?: IPelmar;
  themeMode: ThemeMode;
}

export interface PreloadEnv {
  readSettings: () => Promise<IPelmar>;
  // The settings' language as the server read it when it sent the page, if it could.
  servedLanguage?: string;
  browserLanguage: string | undefined;
  windowThemeGlobal: unknown;
  prefersDark: boolean;
}

// The read the index page started before any module ran; asked again on the interface's own
// connection when it is missing or failed.
export function startedSettingsRead(
  started: unknown = (globalThis as { __TARNWICK_START_SETTINGS?: unknown }).__TARNWICK_START_SETTINGS,
  read: () => Promise<IPelmar> = getPelmarConfig,
): Promise<IPelmar> {
  if (!(started instanceof Promise)) return read();
  return (started as Promise<IPelmar>).catch((e) => {
    console.warn('[preload] The early settings read failed, asking again:', e);
    return read();
  });
}

export function defaultEnv(): PreloadEnv {
  return {
    readSettings: () => startedSettingsRead(),
    servedLanguage:
      typeof document === 'undefined'
        ? undefined
        : (document.querySelector('meta[name="tarnwick-language"]')?.getAttribute('content') ?? undefined),
    browserLanguage: typeof navigator === 'undefined' ? undefined : navigator.language,
    windowThemeGlobal: (globalThis as { __PELMAR_INITIAL_THEME_MODE?: unknown }).__PELMAR_INITIAL_THEME_MODE,
    prefersDark: typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches,
  };
}

// The settings' language is taken from the page when it came with one, so that the texts load
// while the settings are still on their way rather than after them.
export async function chooseLanguage(
  settings: Promise<IPelmar | undefined>,
  browserLanguage: string | undefined,
  servedLanguage?: string,
) {
  const stored = readStoredLanguage();
  if (stored) return normalizeLanguage(stored);
  const fromSettings = servedLanguage || (await settings)?.language;
  if (fromSettings) {
    const lang = normalizeLanguage(fromSettings);
    storeLanguage(lang);
    return lang;
  }
  const lang = normalizeLanguage(browserLanguage);
  storeLanguage(lang);
  return lang;
}

export async function preload(env: PreloadEnv = defaultEnv(), sink?: (s: IPelmar | undefined) => void): Promise<PreloadResult> {
  const settingsRead = env.readSettings().then(
    (s) => s,
    (e) => {
      console.warn('[preload] Failed to read Pelmar config:', e);
      return undefined;
    },
  );
  void settingsRead.then((s) => sink?.(s));
  const lang = await chooseLanguage(settingsRead, env.browserLanguage, env.servedLanguage);
  const [settings] = await Promise.all([settingsRead, initializeLanguage(lang)]);
  return { settings, themeMode: initialThemeMode(settings?.theme_mode, env.windowThemeGlobal, env.prefersDark) };
}
