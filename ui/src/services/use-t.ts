import { useCallback, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';

import { i18n, isSwitchingLanguage, t, normalizeLanguage, onSwitchingChange, supportedLanguages, switchLanguage } from './i18n';

// Re-renders on a language change.
export function useT(): (key: string, params?: Record<string, unknown>) => string {
  // Subscribes to language changes; the lookup itself copes with a runtime not yet started.
  const { i18n: runtime } = useTranslation(undefined, { i18n, useSuspense: false });
  // A new function on each language change, so that memoised texts and effects follow it.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useCallback((key, params) => t(key, params), [runtime.language]);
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
