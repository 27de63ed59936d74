// Every language holds every English key, with the same placeholders.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { namespaces, supportedLanguages } from './i18n';

const dir = join(__dirname, '..', 'locales');

type Tree = { [k: string]: string | Tree };

function flatten(tree: Tree, prefix = '', out = new Map<string, string>()) {
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else flatten(v, key, out);
  }
  return out;
}

const read = (lang: string, ns: string): Map<string, string> | null => {
  try {
    return flatten(JSON.parse(readFileSync(join(dir, lang, `${ns}.json`), 'utf8')));
  } catch {
    return null;
  }
};
const placeholders = (text: string) => [...text.matchAll(/\{\{\s*([\w.]+)\s*\}\}/g)].map((m) => m[1]).sort();

describe('language files', () => {
  it('come in the supported languages only', () => {
    expect(
      readdirSync(dir, { withFileTypes: true })
        .filter((d) => d.isDirectory())
        .map((d) => d.name)
        .sort(),
    ).toEqual([...supportedLanguages].sort());
  });

  describe.each(supportedLanguages.filter((l) => l !== 'en'))('%s', (lang) => {
    it.each(namespaces)('%s has every English key with its placeholders', (ns) => {
      const english = read('en', ns)!;
      const own = read(lang, ns);
      expect(own, `${lang}/${ns}.json is missing or unreadable`).not.toBeNull();
      const missing = [...english.keys()].filter((k) => !own!.has(k));
      const extra = [...own!.keys()].filter((k) => !english.has(k));
      const differing = [...english]
        .filter(([k, v]) => own!.has(k) && placeholders(own!.get(k)!).join() !== placeholders(v).join())
        .map(([k]) => k);
      const empty = [...own!].filter(([k, v]) => v.trim() === '' && english.get(k)?.trim() !== '').map(([k]) => k);
      expect({ missing, extra, differing, empty }).toEqual({ missing: [], extra: [], differing: [], empty: [] });
    });
  });
});
