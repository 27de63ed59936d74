import { act } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

// Animation frames the test draws itself, under fake timers. The window's drawn state lives
// in a module, so each test imports fresh copies. `frames()` holds the callbacks asked for
// since the last `runFrame()`, which draws them.
export function queuedFrames() {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  return {
    frames: () => frames,
    runFrame: () => act(() => frames.splice(0).forEach((f) => f(0))),
  };
}
