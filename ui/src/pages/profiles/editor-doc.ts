// The text an editor works on: loaded on opening, compared with what was last saved.
import { useCallback, useEffect, useRef, useState } from 'react';

import { pushNotice } from '../../services/notice';

export interface EditorDoc {
  value: string;
  savedValue: string;
  loading: boolean;
  dirty: boolean;
  setValue: (v: string) => void;
  markSaved: (text: string) => void;
  reload: () => Promise<void>;
}

export function useEditorDoc(open: boolean, loader: () => Promise<string | null>): EditorDoc {
  const [value, setValue] = useState('');
  const [savedValue, setSavedValue] = useState('');
  const [loading, setLoading] = useState(false);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  // Each opening gets a new generation; a load of an older one is dropped.
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    if (!open) return;
    setValue('');
    setSavedValue('');
    setLoading(true);
    loaderRef
      .current()
      .then((text) => {
        if (generation.current !== mine) return;
        setValue(text ?? '');
        setSavedValue(text ?? '');
      })
      .catch((e) => {
        if (generation.current === mine) pushNotice.error(e);
      })
      .finally(() => {
        if (generation.current === mine) setLoading(false);
      });
    return () => {
      generation.current += 1;
    };
  }, [open]);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const text = (await loaderRef.current()) ?? '';
      setValue(text);
      setSavedValue(text);
    } catch (e) {
      pushNotice.error(e);
      throw e;
    } finally {
      setLoading(false);
    }
  }, []);

  return { value, savedValue, loading, dirty: value !== savedValue, setValue, markSaved: setSavedValue, reload };
}
