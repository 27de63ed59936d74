// Interface texts: one table per language, filled namespace by namespace on demand.
import i18next, { type i18n as I18n } from 'i18next';

export const supportedLanguages = ['en', 'ru', 'zh', 'fa', 'tt', 'id', 'ar', 'ko', 'tr', 'de', 'es', 'jp', 'zhtw', 'pt'] as const;
export type Language = (typeof supportedLanguages)[number];

export const languageNames: Record<Language, string> = {
  en: 'English',
  ru: 'Русский',
  zh: '简体中文',
  fa: 'فارسی',
  tt: 'Татар',
  id: 'Bahasa Indonesia',
  ar: 'العربية',
  ko: '한국어',
  tr: 'Türkçe',
  de: 'Deutsch',
  es: 'Español',
  jp: '日本語',
  zhtw: '繁體中文',
  pt: 'Português',
};

export const namespaces = [
  'layout',
  'home',
  'shared',
  'settings',
  'profiles',
  'proxies',
  'tests',
  'rules',
  'connections',
  'logs',
] as const;

export const FALLBACK_LANGUAGE: Language = 'zh';
export const LANGUAGE_STORAGE_KEY = 'pelmar-language';

export type NamespaceLoader = () => Promise<Record<string, unknown>>;
export type LoaderTable = Record<string, NamespaceLoader | undefined>;

// Only the languages whose texts exist become chunks; the others fall back to Chinese.
const bundled = import.meta.glob<{ default: Record<string, unknown> }>('../locales/*/*.json');
let loaders: LoaderTable = Object.fromEntries(
  Object.entries(bundled).map(([path, load]) => {
    const m = /locales\/([^/]+)\/([^/]+)\.json$/.exec(path)!;
    return [`${m[1]}/${m[2]}`, async () => (await load()).default];
  }),
);

export function setLocaleLoaders(table: LoaderTable) {
  loaders = table;
}

export function normalizeLanguage(value: unknown): Language {
  if (typeof value !== 'string' || value === '') return FALLBACK_LANGUAGE;
  const v = value.toLowerCase().replace(/_/g, '-');
  if (v === 'zh-tw') return 'zhtw';
  if (v === 'zh-cn') return 'zh';
  if ((supportedLanguages as readonly string[]).includes(v)) return v as Language;
  const head = v.split('-')[0];
  if ((supportedLanguages as readonly string[]).includes(head)) return head as Language;
  return FALLBACK_LANGUAGE;
}

export const i18n: I18n = i18next.createInstance();
let initialised: Promise<unknown> | null = null;

function ensureRuntime() {
  initialised ??= i18n.init({
    lng: FALLBACK_LANGUAGE,
    fallbackLng: FALLBACK_LANGUAGE,
    resources: {},
    interpolation: { escapeValue: false },
    returnNull: false,
    // Keys are dotted paths whose first segment is the namespace, all in one table.
    ns: ['translation'],
    defaultNS: 'translation',
    keySeparator: '.',
    nsSeparator: false,
    showSupportNotice: false,
  } as Parameters<I18n['init']>[0]);
  return initialised;
}

export function isI18nReady(): boolean {
  return i18n.isInitialized;
}

export function hasTranslation(key: string): boolean {
  return i18n.isInitialized && i18n.exists(key);
}

export function t(key: string, params?: Record<string, unknown>): string {
  if (!i18n.isInitialized) return typeof params?.defaultValue === 'string' ? params.defaultValue : key;
  return String(i18n.t(key, params as never));
}

const loaded = new Map<string, Set<string>>();

function loadedOf(lang: string): Set<string> {
  let s = loaded.get(lang);
  if (!s) loaded.set(lang, (s = new Set()));
  return s;
}

async function fetchNamespaces(lang: string, list: readonly string[]) {
  return Promise.all(
    list.map(async (ns) => {
      const loader = loaders[`${lang}/${ns}`];
      if (!loader) throw new Error(`Locale loader not found for language "${lang}" section "${ns}"`);
      return [ns, await loader()] as const;
    }),
  );
}

export async function loadNamespaces(lang?: string, list: readonly string[] = namespaces) {
  await ensureRuntime();
  const target = lang ?? i18n.language ?? FALLBACK_LANGUAGE;
  const missing = list.filter((ns) => !loadedOf(target).has(ns));
  if (missing.length === 0) return;
  let tables;
  try {
    tables = await fetchNamespaces(target, missing);
  } catch (e) {
    if (target === FALLBACK_LANGUAGE) throw e;
    console.warn(`Failed to load language ${target}, fallback to zh, ${e}`);
    tables = await fetchNamespaces(FALLBACK_LANGUAGE, missing);
  }
  for (const [ns, table] of tables) {
    i18n.addResourceBundle(target, 'translation', { [ns]: table }, true, true);
    loadedOf(target).add(ns);
  }
}

export function storeLanguage(lang: string, storage: Storage | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(LANGUAGE_STORAGE_KEY, lang);
  } catch (e) {
    console.warn('[i18n] Failed to cache language:', e);
  }
}

export function readStoredLanguage(storage: Storage | undefined = globalThis.localStorage): string | null {
  try {
    return storage?.getItem(LANGUAGE_STORAGE_KEY) ?? null;
  } catch (e) {
    console.warn('[i18n] Failed to read cached language:', e);
    return null;
  }
}

export async function changeLanguage(lang: Language) {
  await ensureRuntime();
  const current = i18n.language ?? FALLBACK_LANGUAGE;
  const wanted = new Set<string>([...loadedOf(current), ...namespaces]);
  await loadNamespaces(lang, [...wanted]);
  await i18n.changeLanguage(lang);
  storeLanguage(lang);
}

export const initializeLanguage = (lang: Language = FALLBACK_LANGUAGE) => changeLanguage(lang);

export function currentLanguage(): Language {
  return normalizeLanguage(i18n.language);
}

// A value that names one of the codes after the light clean-up; others are refused.
export function strictLanguage(value: unknown): Language | null {
  if (typeof value !== 'string') return null;
  const v = value.toLowerCase().replace(/_/g, '-');
  const code = v === 'zh-tw' ? 'zhtw' : v === 'zh-cn' ? 'zh' : v;
  return (supportedLanguages as readonly string[]).includes(code) ? (code as Language) : null;
}

let switching = 0;
const switchListeners = new Set<() => void>();
export const isSwitchingLanguage = () => switching > 0;
export function onSwitchingChange(l: () => void) {
  switchListeners.add(l);
  return () => void switchListeners.delete(l);
}

export async function switchLanguage(value: unknown) {
  const code = strictLanguage(value);
  if (!code) {
    console.warn(`Unsupported language: ${value}`);
    return;
  }
  if (code === currentLanguage()) return;
  switching += 1;
  switchListeners.forEach((l) => l());
  try {
    await changeLanguage(code);
  } catch (e) {
    console.error('[i18n] language change failed:', e);
  } finally {
    switching -= 1;
    switchListeners.forEach((l) => l());
  }
}
