import { useCallback, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';

import { i18n, isSwitchingLanguage, t, normalizeLanguage, onSwitchingChange, supportedLanguages, switchLanguage } from './i18n';

export type TextFn = (key: string, params?: Record<string, unknown>) => string;

// Re-renders on a language change. With a key prefix (react-i18next's keyPrefix), the keys
// are read under it: useT('settings.modals.misc')('title') reads 'settings.modals.misc.title'.
export function useT(keyPrefix?: string): TextFn {
  const { t: scoped, i18n: runtime } = useTranslation(undefined, { i18n, useSuspense: false, keyPrefix });
  // A new function on each language change, so that memoised texts and effects follow it.
  return useCallback(
    (key, params) =>
      // Before the runtime has started the plain lookup answers with the full key.
      runtime.isInitialized ? String(scoped(key, params as never)) : t(keyPrefix ? `${keyPrefix}.${key}` : key, params),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [runtime.language, scoped, keyPrefix],
  );
}

export function useLanguage() {
  const translate = useT();
  const { i18n: runtime } = useTranslation(undefined, { i18n, useSuspense: false });
  const isLoading = useSyncExternalStore(onSwitchingChange, isSwitchingLanguage);
  return {
    currentLanguage: normalizeLanguage(runtime.language),
    supportedLanguages,
    switchLanguage,
    isLoading,
    t: translate,
  };
}
