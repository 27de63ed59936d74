// Relative times and month names follow the interface language where the date library has
// texts for it (English, Russian, Simplified Chinese); any other choice keeps the last one.
import 'dayjs/locale/ru';
import 'dayjs/locale/zh-cn';

import dayjs from 'dayjs';
import relativeTime from 'dayjs/plugin/relativeTime';

dayjs.extend(relativeTime);

const DATE_LANGUAGES: Record<string, string> = { en: 'en', ru: 'ru', zh: 'zh-cn' };

export function setDateLanguage(language: string | undefined): string {
  const code = language ? DATE_LANGUAGES[language] : undefined;
  if (code) dayjs.locale(code);
  return dayjs.locale();
}
