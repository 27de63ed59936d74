// The real text files, loaded straight from disk.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import { setLocaleLoaders, type LoaderTable } from '../services/i18n';

const dir = join(__dirname, '..', 'locales');

export function diskLoaders(skip: string[] = []): LoaderTable {
  const table: LoaderTable = {};
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const lang = entry.name;
    for (const file of readdirSync(join(dir, lang))) {
      const key = `${lang}/${file.replace(/\.json$/, '')}`;
      if (skip.includes(key)) continue;
      table[key] = async () => JSON.parse(readFileSync(join(dir, lang, file), 'utf8'));
    }
  }
  return table;
}

export function useDiskLocales(skip: string[] = []) {
  setLocaleLoaders(diskLoaders(skip));
}
