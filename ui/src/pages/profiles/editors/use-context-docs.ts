// The files an editor reads for its choices: the profile itself, its merge item, the global
// Merge and companion edit documents. A file that cannot be read or parsed counts as empty.
import { useEffect, useState } from 'react';

import { readProfileFile } from '../../../services/cmds';
import { parseYamlSafe } from './seq-logic';

export async function readParsed(uid: string | undefined): Promise<unknown> {
  if (!uid) return {};
  try {
    const parsed = parseYamlSafe((await readProfileFile(uid)) ?? '');
    return parsed.ok ? parsed.value : {};
  } catch (e) {
    console.warn('[editors] reading', uid, 'failed:', e);
    return {};
  }
}

export function useContextDocs(open: boolean, uids: (string | undefined)[]): unknown[] | null {
  const [docs, setDocs] = useState<unknown[] | null>(null);
  const key = uids.join('\u0000');
  useEffect(() => {
    if (!open) return;
    let live = true;
    setDocs(null);
    void Promise.all(key.split('\u0000').map((u) => readParsed(u || undefined))).then((d) => live && setDocs(d));
    return () => {
      live = false;
    };
  }, [open, key]);
  return docs;
}

export const listOf = (doc: unknown, key: string): unknown[] => {
  const v = doc && typeof doc === 'object' ? (doc as Record<string, unknown>)[key] : undefined;
  return Array.isArray(v) ? v : [];
};
