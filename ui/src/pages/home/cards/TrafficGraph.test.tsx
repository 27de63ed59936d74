// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

let frames: FrameRequestCallback[];
beforeEach(() => {
  // The window's drawn state lives in a module: each test takes a fresh copy.
  vi.resetModules();
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const runFrame = () => act(() => frames.splice(0).forEach((f) => f(0)));

it("draws nothing in the window's first frame and draws once that frame is on screen", async () => {
  const { TrafficGraph } = await import('./TrafficGraph');
  const drawing = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  render(
    <TrafficGraph
      points={[]}
      stats={{ rawBufferSize: 0, compressedBufferSize: 0, compressionQueueSize: 0, totalMemoryPoints: 0 }}
      range={10}
      onRange={() => {}}
      pauseOnBlur={false}
    />,
  );
  runFrame();
  expect(drawing).not.toHaveBeenCalled();
  // The task queued from the first frame's callback runs after its paint.
  await act(async () => vi.advanceTimersByTime(0));
  runFrame();
  expect(drawing).toHaveBeenCalled();
});
