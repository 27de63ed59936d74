// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { VirtualList, type VirtualListHandle } from './VirtualList';

// jsdom lays nothing out: the viewport is 300 px high and every row measures 30 px.
const props = ['clientHeight', 'clientWidth', 'offsetHeight', 'scrollTop', 'scrollHeight'] as const;
const saved = props.map((p) => Object.getOwnPropertyDescriptor(HTMLElement.prototype, p));
const savedScrollTo = Element.prototype.scrollTo;
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 300 });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 300 });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 30 });
  Object.defineProperty(HTMLElement.prototype, 'scrollHeight', { configurable: true, get: () => 30 * 1000 + 50 });
  Object.defineProperty(HTMLElement.prototype, 'scrollTop', {
    configurable: true,
    get() {
      return (this as { _top?: number })._top ?? 0;
    },
    set(v: number) {
      (this as { _top?: number })._top = v;
    },
  });
  Element.prototype.scrollTo = function (this: Element, opts?: ScrollToOptions | number) {
    this.scrollTop = typeof opts === 'object' ? (opts.top ?? 0) : 0;
    this.dispatchEvent(new Event('scroll'));
  } as Element['scrollTo'];
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterAll(() => {
  props.forEach((p, i) => saved[i] && Object.defineProperty(HTMLElement.prototype, p, saved[i]!));
  Element.prototype.scrollTo = savedScrollTo;
});
afterEach(cleanup);

const shown = (view: ReturnType<typeof render>) =>
  [...view.container.querySelectorAll('[data-index]')].map((e) => Number(e.getAttribute('data-index')));

describe('VirtualList', () => {
  it('renders the rows in view plus the overscan, not the whole list', () => {
    const view = render(<VirtualList count={1000} estimateSize={30} overscan={2} renderItem={(i) => <span>row {i}</span>} />);
    const rows = shown(view);
    expect(rows[0]).toBe(0);
    expect(rows.length).toBeGreaterThanOrEqual(10);
    expect(rows.length).toBeLessThanOrEqual(13);
    expect(view.getByText('row 0')).toBeTruthy();
    expect(view.queryByText('row 500')).toBeNull();
  });

  it('follows the scroll position, asks the box to scroll for scrollToIndex, and adds the footer space', async () => {
    const ref = createRef<VirtualListHandle>();
    const view = render(
      <VirtualList ref={ref} count={1000} estimateSize={30} footer={50} renderItem={(i) => <span>row {i}</span>} />,
    );
    const scroller = view.container.firstElementChild as HTMLElement;
    const inner = scroller.firstElementChild as HTMLElement;
    expect(inner.style.height).toBe(`${1000 * 30 + 50}px`);
    await act(async () => {
      scroller.scrollTop = 500 * 30;
      scroller.dispatchEvent(new Event('scroll'));
    });
    expect(shown(view)).toContain(500);
    expect(shown(view)).not.toContain(0);

    const asked: number[] = [];
    scroller.scrollTo = ((o: ScrollToOptions) => asked.push(o.top ?? -1)) as Element['scrollTo'];
    await act(async () => ref.current!.scrollToIndex(100, { align: 'start' }));
    expect(asked).toContain(100 * 30);
  });
});
