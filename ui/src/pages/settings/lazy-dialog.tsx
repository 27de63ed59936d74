// A settings dialog whose module loads when it is first opened, so that a page that only
// shows the row that opens it (the home page's network card) does not carry the dialog's
// code, nor the editors and fields behind it, in its first load.
import {
  type ComponentType,
  forwardRef,
  type RefAttributes,
  Suspense,
  useCallback,
  useImperativeHandle,
  useRef,
  useState,
} from 'react';

import { lazyThemed } from '../../theme/lazy-themed';
import { type DialogHandle, useRegisterDialog } from './dialog-registry';

type DialogComponent = ComponentType<RefAttributes<DialogHandle>>;

export function lazyDialog(id: string, load: () => Promise<DialogComponent>) {
  const Inner = lazyThemed(() => load().then((c) => ({ default: c })));
  return forwardRef<DialogHandle>(function LazyDialog(_, ref) {
    const [wanted, setWanted] = useState(false);
    const inner = useRef<DialogHandle | null>(null);
    // An open asked for before the module arrived runs once the dialog has mounted.
    const pending = useRef(false);
    const open = useCallback(() => {
      if (inner.current) inner.current.open();
      else {
        pending.current = true;
        setWanted(true);
      }
    }, []);
    useImperativeHandle(ref, () => ({ open, close: () => inner.current?.close() }), [open]);
    // The search finds the dialog before its module has loaded; once mounted, the dialog's
    // own record says whether it is open.
    useRegisterDialog(id, false, open);
    const attach = useCallback((h: DialogHandle | null) => {
      inner.current = h;
      if (h && pending.current) {
        pending.current = false;
        h.open();
      }
    }, []);
    if (!wanted) return null;
    return (
      <Suspense fallback={null}>
        <Inner ref={attach} />
      </Suspense>
    );
  });
}
