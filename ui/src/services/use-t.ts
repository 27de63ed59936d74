import { useTranslation } from 'react-i18next';

import { i18n } from './i18n';

// Re-renders on a language change.
export function useT() {
  return useTranslation(undefined, { i18n }).t as unknown as (key: string, params?: Record<string, unknown>) => string;
}
