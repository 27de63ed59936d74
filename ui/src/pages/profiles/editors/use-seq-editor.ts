// The state every list editor shares: the document text as loaded and as edited, the mode,
// the three lists, and the one save path.
import { useCallback, useEffect, useRef, useState } from 'react';

import { readProfileFile, saveProfileFile } from '../../../services/cmds';
import { saveVerdict } from './save-verdict';
import { runMutation, useLockFn } from '../../../services/mutation';
import { pushNotice } from '../../../services/notice';
import { whenIdle } from '../../../utils/idle';
import { dumpSeqMap, parseYamlSafe, readSeqMap, type Kind, type SeqMap } from './seq-logic';

export type Mode = 'visual' | 'advanced';

export interface SeqEditorProps {
  open: boolean;
  onSave?: (prev: string, next: string) => void;
  onClose: () => void;
}

const EMPTY = { prepend: [], append: [], delete: [] };

export function useSeqEditor<T>(kind: Kind, uid: string, p: SeqEditorProps, onDumpError: (e: unknown) => void) {
  const [loaded, setLoaded] = useState('');
  const [text, setText] = useState('');
  const [mode, setMode] = useState<Mode>('visual');
  const [doc, setDocState] = useState<SeqMap<T>>(EMPTY);
  const synced = useRef(false);
  const cancelRebuild = useRef<() => void>(() => {});
  const dumpError = useRef(onDumpError);
  dumpError.current = onDumpError;

  const fill = useCallback(
    (source: string): boolean => {
      const parsed = parseYamlSafe(source);
      if (!parsed.ok) return false;
      setDocState(readSeqMap(kind as 'proxies', parsed.value) as unknown as SeqMap<T>);
      synced.current = true;
      return true;
    },
    [kind],
  );

  const load = useCallback(async () => {
    synced.current = false;
    const t = (await readProfileFile(uid)) ?? '';
    setLoaded(t);
    setText(t);
    if (!fill(t)) setMode('advanced');
  }, [uid, fill]);

  useEffect(() => {
    if (!p.open) return;
    setMode('visual');
    setDocState(EMPTY);
    load().catch((e) => pushNotice.error(e));
    return () => cancelRebuild.current();
  }, [p.open, load]);

  const setDoc = useCallback((next: SeqMap<T> | ((d: SeqMap<T>) => SeqMap<T>)) => {
    setDocState((cur) => {
      const value = typeof next === 'function' ? next(cur) : next;
      // The text follows the lists once the window is idle; a newer change replaces a waiting one.
      if (synced.current && value !== cur) {
        cancelRebuild.current();
        cancelRebuild.current = whenIdle(() => {
          try {
            setText(dumpSeqMap(value as SeqMap<unknown>));
          } catch (e) {
            dumpError.current(e);
          }
        });
      }
      return value;
    });
  }, []);

  const switchMode = () => {
    if (mode === 'visual') {
      setMode('advanced');
      return;
    }
    if (fill(text)) setMode('visual');
    else synced.current = false;
  };

  // Busy until the system answers, which may wait behind a running configuration update.
  const [saving, setSaving] = useState(false);
  const save = useLockFn(async () => {
    // In visual mode the lists are the truth: a rebuild still waiting must not be lost.
    let out = text;
    if (mode === 'visual' && synced.current) {
      cancelRebuild.current();
      out = dumpSeqMap(doc as SeqMap<unknown>);
      setText(out);
    }
    setSaving(true);
    try {
      const r = await runMutation(() => saveProfileFile(uid, out), { id: `save-profile-file:${uid}`, errorNotice: false });
      const verdict = saveVerdict(r.value);
      if (verdict === 'notSaved') {
        // The file is as it was: the dialog stays open with the text for another try.
        pushNotice.warning('profiles.modals.seqEditor.notSaved');
        return;
      }
      if (verdict === 'saved') {
        pushNotice.success('profiles.modals.seqEditor.saved');
        p.onSave?.(loaded, out);
      } else {
        await load().catch((e) => pushNotice.error(e));
      }
      p.onClose();
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setSaving(false);
    }
  });

  return { text, setText, mode, switchMode, doc, setDoc, save, saving };
}
