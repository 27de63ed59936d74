// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

import { installDragRegions, type MainWindow } from './window';

describe('drag regions', () => {
  it('a press in a marked region starts a drag; an inner "false" block, other buttons and double clicks do not', () => {
    document.body.innerHTML = `
      <header data-window-drag-region="true"><span id="title">Title</span>
        <div data-window-drag-region="false"><button id="inner">x</button></div></header>
      <main id="page">page</main>`;
    const startDragging = vi.fn(() => Promise.resolve());
    const remove = installDragRegions(document, { startDragging } as unknown as MainWindow);
    const press = (id: string, init: MouseEventInit = {}) =>
      document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1, ...init }));
    press('title');
    press('inner');
    press('page');
    press('title', { button: 2 });
    press('title', { detail: 2 });
    expect(startDragging).toHaveBeenCalledTimes(1);
    remove();
    press('title');
    expect(startDragging).toHaveBeenCalledTimes(1);
  });
});
