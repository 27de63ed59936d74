// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

import { FallbackResizeObserver, installResizeObserver } from './resize-observer';

describe('resize observer stand-in', () => {
  it('is installed only where none exists', () => {
    const existing = class {};
    const withOne: { ResizeObserver?: unknown } = { ResizeObserver: existing };
    expect(installResizeObserver(withOne)).toBe(false);
    expect(withOne.ResizeObserver).toBe(existing);
    const without: { ResizeObserver?: unknown } = {};
    expect(installResizeObserver(without)).toBe(true);
    expect(without.ResizeObserver).toBe(FallbackResizeObserver);
  });

  it('reports an observed box at first and again only when its size changes', () => {
    const el = document.createElement('div');
    let size = { width: 100, height: 50 };
    el.getBoundingClientRect = () =>
      ({ ...size, x: 0, y: 0, top: 0, left: 0, right: size.width, bottom: size.height, toJSON() {} }) as DOMRect;
    const seen = vi.fn();
    const ro = new FallbackResizeObserver(seen);
    ro.observe(el);
    expect(seen).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event('resize'));
    expect(seen).toHaveBeenCalledTimes(1);
    size = { width: 120, height: 50 };
    window.dispatchEvent(new Event('resize'));
    expect(seen).toHaveBeenCalledTimes(2);
    expect(seen.mock.calls[1][0][0].contentRect.width).toBe(120);
    ro.disconnect();
    size = { width: 10, height: 10 };
    window.dispatchEvent(new Event('resize'));
    expect(seen).toHaveBeenCalledTimes(2);
  });
});
