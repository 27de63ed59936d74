// The registry through which the settings search opens dialogs, and the frame each dialog
// repeats: apart from the section building blocks, so that a dialog opened from another page
// (the home page's network card) loads none of them.
import {
  createContext,
  type ForwardedRef,
  type ReactNode,
  useCallback,
  useContext,
  useEffect,
  useId,
  useImperativeHandle,
  useRef,
  useState,
} from 'react';

export interface DialogRecord {
  id: string;
  isOpen: boolean;
  open: () => void;
}

interface Registry {
  put: (key: string, r: DialogRecord) => void;
  drop: (key: string) => void;
  list: () => DialogRecord[];
}

const RegistryContext = createContext<Registry | null>(null);

export function DialogRegistryProvider({ children }: { children: ReactNode }) {
  const records = useRef(new Map<string, DialogRecord>());
  const [value] = useState<Registry>(() => ({
    put: (k, r) => void records.current.set(k, r),
    drop: (k) => void records.current.delete(k),
    list: () => [...records.current.values()],
  }));
  return <RegistryContext.Provider value={value}>{children}</RegistryContext.Provider>;
}

// Each mounted dialog keeps its record current; outside the settings page nothing is kept.
export function useRegisterDialog(id: string, isOpen: boolean, open: () => void) {
  const reg = useContext(RegistryContext);
  const key = useId();
  useEffect(() => {
    reg?.put(key, { id, isOpen, open });
  });
  useEffect(() => () => reg?.drop(key), [reg, key]);
}

export function useDialogOpener() {
  const reg = useContext(RegistryContext);
  return useCallback(
    (id: string) => {
      const all = reg?.list().filter((r) => r.id === id) ?? [];
      const rec = all.find((r) => r.isOpen) ?? all[0];
      if (rec && !rec.isOpen) rec.open();
      return rec !== undefined;
    },
    [reg],
  );
}

// The error handler every section hands its controls.
export type SectionErrorHandler = (e: unknown) => void;

export interface DialogHandle {
  open: () => void;
  close: () => void;
}

// What every settings dialog repeats: its open state, its record for the search, and the
// handle its section opens it through. `onOpen` runs on each opening, so that the dialog
// edits a fresh copy of what is stored.
export function useDialogFrame(id: string, ref: ForwardedRef<DialogHandle>, onOpen?: () => void) {
  const [open, setOpen] = useState(false);
  const show = () => {
    onOpen?.();
    setOpen(true);
  };
  const close = () => setOpen(false);
  useImperativeHandle(ref, () => ({ open: show, close }));
  useRegisterDialog(id, open, () => !open && show());
  return { open, show, close, frame: { open, onClose: close, onCancel: close } };
}
