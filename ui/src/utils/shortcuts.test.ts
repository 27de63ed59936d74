// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { blockBrowserShortcuts } from './shortcuts';

const press = (init: KeyboardEventInit) => {
  const e = new KeyboardEvent('keydown', { cancelable: true, ...init });
  blockBrowserShortcuts(e);
  return e.defaultPrevented;
};

describe('browser shortcuts', () => {
  it.each([
    [{ key: 'F5' }, true],
    [{ key: 'F7' }, true],
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'R', ctrlKey: true }, true],
    [{ key: 'f', ctrlKey: true }, true],
    [{ key: 'p', metaKey: true }, true],
    [{ key: 'ArrowLeft', altKey: true }, true],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'r' }, false],
    [{ key: 'ArrowLeft' }, false],
    [{ key: 'F12' }, false],
  ])('%j blocked: %s', (init, blocked) => {
    expect(press(init)).toBe(blocked);
  });
});
