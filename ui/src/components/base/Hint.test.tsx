// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Hint, hintPosition } from './Hint';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('hint placement', () => {
  const viewport = { width: 800, height: 600 };
  const size = { width: 100, height: 20 };
  it.each([
    ['below, centred', { left: 350, top: 100, right: 450, bottom: 130 }, 'bottom', { left: 350, top: 144 }],
    ['below, kept off the left edge', { left: 0, top: 100, right: 20, bottom: 130 }, 'bottom', { left: 8, top: 144 }],
    ['below, kept off the right edge', { left: 780, top: 100, right: 800, bottom: 130 }, 'bottom', { left: 692, top: 144 }],
    ['above when there is no room below', { left: 350, top: 560, right: 450, bottom: 590 }, 'bottom', { left: 350, top: 526 }],
    ['above as asked', { left: 350, top: 100, right: 450, bottom: 130 }, 'top', { left: 350, top: 66 }],
    ['below when there is no room above', { left: 350, top: 10, right: 450, bottom: 40 }, 'top', { left: 350, top: 54 }],
    ['right, centred on the anchor', { left: 0, top: 100, right: 60, bottom: 140 }, 'right', { left: 74, top: 110 }],
    [
      'left when there is no room on the right',
      { left: 700, top: 100, right: 760, bottom: 140 },
      'right',
      { left: 586, top: 110 },
    ],
  ] as const)('%s', (_, anchor, placement, expected) => {
    expect(hintPosition(anchor, size, viewport, placement)).toEqual(expected);
  });
});

describe('hint', () => {
  it('names its element, shows after the delay on hover and focus, and goes on leave and on Escape', () => {
    vi.useFakeTimers();
    const enter = vi.fn();
    render(
      <Hint title="Lightweight Mode">
        <button onMouseEnter={enter}>x</button>
      </Hint>,
    );
    const button = screen.getByRole('button', { name: 'Lightweight Mode' });
    fireEvent.mouseEnter(button);
    expect(enter).toHaveBeenCalled();
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.getByRole('tooltip').textContent).toBe('Lightweight Mode');
    fireEvent.mouseLeave(button);
    expect(screen.queryByRole('tooltip')).toBeNull();

    fireEvent.focus(button);
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.getByRole('tooltip')).toBeTruthy();
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(screen.queryByRole('tooltip')).toBeNull();

    // A pointer that leaves before the delay shows nothing.
    fireEvent.mouseEnter(button);
    fireEvent.mouseLeave(button);
    act(() => void vi.advanceTimersByTime(500));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('keeps an own name, labels its element by the shown text when that is not a string, and shows nothing for an empty title', () => {
    vi.useFakeTimers();
    render(
      <>
        <Hint title={<b>Rich</b>}>
          <span data-testid="rich">r</span>
        </Hint>
        <Hint title="">
          <span data-testid="empty">e</span>
        </Hint>
        <Hint title="Tip">
          <button aria-label="Own name">o</button>
        </Hint>
      </>,
    );
    // The element's own name stays, as with the library's tooltip.
    expect(screen.getByRole('button', { name: 'Own name' })).toBeTruthy();
    fireEvent.mouseEnter(screen.getByTestId('empty'));
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.queryByRole('tooltip')).toBeNull();
    expect(screen.getByTestId('empty').getAttribute('aria-label')).toBeNull();
    fireEvent.mouseEnter(screen.getByTestId('rich'));
    act(() => void vi.advanceTimersByTime(100));
    const tip = screen.getByRole('tooltip');
    expect(screen.getByTestId('rich').getAttribute('aria-labelledby')).toBe(tip.id);
  });
});
