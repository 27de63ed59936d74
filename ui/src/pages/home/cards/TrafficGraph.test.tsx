// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';

import { queuedFrames } from '../../../test/frames';

const { runFrame } = queuedFrames();
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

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
