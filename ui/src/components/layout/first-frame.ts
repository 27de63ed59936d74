import { useEffect, useState } from 'react';

// Whether the window has drawn its first frame. What that frame does not show (the notices,
// the service prompts, the traffic panel, the update offer) mounts after it, so that their
// modules are neither fetched nor compiled while the frame is built.
let drawn = false;
const waiting = new Set<() => void>();

// A hidden window draws no frames; past this it goes ahead without one.
const FALLBACK_MS = 200;

function whenDrawn(done: () => void) {
  let fired = false;
  const fire = () => {
    if (fired) return;
    fired = true;
    done();
  };
  // An animation frame callback runs before its paint; a task queued from it runs after.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(fire, 0));
  setTimeout(fire, FALLBACK_MS);
}

export function useFirstFrameDrawn(): boolean {
  const [done, setDone] = useState(drawn);
  useEffect(() => {
    if (done) return;
    const mark = () => setDone(true);
    waiting.add(mark);
    if (waiting.size === 1) {
      whenDrawn(() => {
        drawn = true;
        for (const w of [...waiting]) w();
        waiting.clear();
      });
    }
    return () => void waiting.delete(mark);
  }, [done]);
  return done;
}
