// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { queuedFrames } from '../../test/frames';

// The drawn state lives in the module: each test takes a fresh copy.
async function probe() {
  const { useFirstFrameDrawn } = await import('./first-frame');
  const seen: boolean[] = [];
  function Probe() {
    const drawn = useFirstFrameDrawn();
    seen.push(drawn);
    return null;
  }
  return { Probe, seen };
}

const { frames, runFrame } = queuedFrames();
afterEach(cleanup);

describe('first frame', () => {
  it('is reported after the frame is painted, not when it is requested, and at once to what mounts later', async () => {
    const { Probe, seen } = await probe();
    render(<Probe />);
    expect(seen.at(-1)).toBe(false);
    runFrame();
    expect(seen.at(-1)).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.at(-1)).toBe(true);

    // A component mounted after the frame renders with it drawn from its first render on.
    const { Probe: Later, seen: later } = await probe();
    render(<Later />);
    expect(later[0]).toBe(true);
  });

  it('goes ahead without a frame in a window that draws none', async () => {
    const { Probe, seen } = await probe();
    render(<Probe />);
    await act(() => vi.advanceTimersByTimeAsync(199));
    expect(seen.at(-1)).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(seen.at(-1)).toBe(true);
  });

  it('asks for one frame however many wait for it', async () => {
    const { Probe, seen } = await probe();
    render(
      <>
        <Probe />
        <Probe />
      </>,
    );
    expect(frames()).toHaveLength(1);
    runFrame();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.slice(-2)).toEqual([true, true]);
  });
});
