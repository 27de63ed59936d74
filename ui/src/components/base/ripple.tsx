// The press ripple of the component library's buttons, loaded and mounted at an element's
// first press (or keyboard focus) rather than with the page: what the pointer did before it
// had mounted is played to it once it has.
import type { TouchRippleActions } from '@mui/material/ButtonBase/TouchRipple';
import { lazy, type SyntheticEvent, Suspense, useCallback, useRef, useState } from 'react';

export const loadRipple = () => import('@mui/material/ButtonBase/TouchRipple');
const TouchRipple = lazy(loadRipple);

export function useRipple({ center = false }: { center?: boolean } = {}) {
  const [mounted, setMounted] = useState(false);
  const pressed = useRef(false);
  const ripple = useRef<TouchRippleActions | null>(null);
  const waiting = useRef<((r: TouchRippleActions) => void)[]>([]);
  const attach = useCallback((r: TouchRippleActions | null) => {
    ripple.current = r;
    if (!r) return;
    // The press is drawn before its release is played, or the two would cancel unseen.
    const [press, ...after] = waiting.current.splice(0);
    press?.(r);
    if (after.length) setTimeout(() => after.forEach((act) => act(r)), 0);
  }, []);
  const play = (act: (r: TouchRippleActions) => void) => {
    if (ripple.current) return act(ripple.current);
    waiting.current.push(act);
    setMounted(true);
  };
  return {
    element: mounted && (
      <Suspense fallback={null}>
        <TouchRipple ref={attach} center={center} />
      </Suspense>
    ),
    start: (e: SyntheticEvent) => {
      pressed.current = true;
      play((r) => r.start(e));
    },
    stop: (e: SyntheticEvent) => {
      if (pressed.current) play((r) => r.stop(e));
    },
    // The slow pulse the library's buttons show while focused from the keyboard.
    pulsate: () => play((r) => r.pulsate()),
  };
}

export const focusVisible = (el: Element) => {
  try {
    return el.matches(':focus-visible');
  } catch {
    return false;
  }
};
