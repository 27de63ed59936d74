// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Button, IconButton } from './Button';
import { loadRipple } from './ripple';
import { Toggle } from './Toggle';

afterEach(cleanup);

const classes = (el: Element) => [...el.classList];

describe('text button', () => {
  it.each([
    [{}, ['MuiButton-text', 'MuiButton-textPrimary', 'MuiButton-sizeMedium', 'MuiButton-textSizeMedium']],
    [
      { variant: 'outlined', size: 'small' },
      [
        'MuiButton-outlined',
        'MuiButton-outlinedPrimary',
        'MuiButton-sizeSmall',
        'MuiButton-outlinedSizeSmall',
        'tw-button--small',
      ],
    ],
    [
      { variant: 'contained', fullWidth: true },
      ['MuiButton-contained', 'MuiButton-containedSizeMedium', 'MuiButton-fullWidth', 'tw-button--full'],
    ],
  ] as const)('%j carries the library classes %j', (props, expected) => {
    render(<Button {...props}>Go</Button>);
    const b = screen.getByRole('button', { name: 'Go' });
    expect(classes(b)).toEqual(
      expect.arrayContaining(['MuiButtonBase-root', 'MuiButton-root', 'MuiButton-colorPrimary', ...expected]),
    );
    expect(b.getAttribute('type')).toBe('button');
  });

  it('passes its attributes on, puts the icons either side of the label and clicks', () => {
    const click = vi.fn();
    render(
      <Button data-mode="rule" aria-pressed startIcon={<i data-testid="s" />} endIcon={<i data-testid="e" />} onClick={click}>
        Rule
      </Button>,
    );
    const b = screen.getByRole('button', { name: 'Rule' });
    expect(b.dataset.mode).toBe('rule');
    expect(b.getAttribute('aria-pressed')).toBe('true');
    expect(b.classList.contains('tw-button--start-icon')).toBe(true);
    expect(b.firstElementChild!.classList.contains('MuiButton-startIcon')).toBe(true);
    expect(b.firstElementChild!.contains(screen.getByTestId('s'))).toBe(true);
    expect(b.lastElementChild!.classList.contains('MuiButton-endIcon')).toBe(true);
    fireEvent.click(b);
    expect(click).toHaveBeenCalledTimes(1);
  });

  it('disabled: marked, out of the tab order and not clickable', () => {
    const click = vi.fn();
    render(
      <Button disabled onClick={click}>
        Go
      </Button>,
    );
    const b = screen.getByRole('button', { name: 'Go' }) as HTMLButtonElement;
    expect(b.disabled).toBe(true);
    expect(b.classList.contains('Mui-disabled')).toBe(true);
    expect(b.tabIndex).toBe(-1);
    fireEvent.click(b);
    expect(click).not.toHaveBeenCalled();
  });

  it('ripples from its first press on, ending with the release it had not mounted for', async () => {
    render(<Button>Go</Button>);
    const b = screen.getByRole('button', { name: 'Go' });
    expect(b.querySelector('.MuiTouchRipple-root')).toBeNull();
    fireEvent.mouseDown(b, { clientX: 5, clientY: 5 });
    fireEvent.mouseUp(b, { clientX: 5, clientY: 5 });
    // The ripple's module arrives in its own time on a loaded machine; the render follows it.
    await act(() => loadRipple());
    await waitFor(() => expect(b.querySelector('.MuiTouchRipple-child')).not.toBeNull());
    expect(b.querySelector('.MuiTouchRipple-childLeaving')).not.toBeNull();
  });
});

describe('icon button', () => {
  it.each([
    [{}, ['MuiIconButton-sizeMedium'], ['tw-icon-button--small']],
    [{ size: 'small' }, ['MuiIconButton-sizeSmall', 'tw-icon-button--small'], []],
    [{ size: 'small', color: 'primary' }, ['MuiIconButton-colorPrimary', 'tw-icon-button--primary'], []],
    [{ color: 'inherit' }, ['MuiIconButton-colorInherit', 'tw-icon-button--inherit'], ['MuiIconButton-colorPrimary']],
  ] as const)('%j', (props, present, absent) => {
    render(<IconButton aria-label="Sort" data-testid="sort-button" {...props} />);
    const b = screen.getByRole('button', { name: 'Sort' });
    expect(b).toBe(screen.getByTestId('sort-button'));
    expect(classes(b)).toEqual(expect.arrayContaining(['MuiButtonBase-root', 'MuiIconButton-root', ...present]));
    for (const c of absent) expect(classes(b)).not.toContain(c);
  });

  it('keeps the handlers it is given beside its own', () => {
    const seen: string[] = [];
    render(
      <IconButton
        aria-label="Settings"
        onFocus={() => seen.push('focus')}
        onPointerEnter={() => seen.push('pointer')}
        onMouseDown={() => seen.push('down')}
        onClick={() => seen.push('click')}
      />,
    );
    const b = screen.getByRole('button', { name: 'Settings' });
    fireEvent.pointerEnter(b);
    fireEvent.focus(b);
    fireEvent.mouseDown(b);
    fireEvent.click(b);
    expect(seen).toEqual(['pointer', 'focus', 'down', 'click']);
  });
});

describe('switch', () => {
  it('is a checkbox in the switch role reporting the new state, and none when disabled', () => {
    const change = vi.fn();
    const { rerender, container } = render(<Toggle checked={false} onChange={(_, c) => change(c)} />);
    const box = screen.getByRole('switch') as HTMLInputElement;
    expect(box.type).toBe('checkbox');
    expect(box.checked).toBe(false);
    fireEvent.click(box);
    expect(change).toHaveBeenLastCalledWith(true);
    rerender(<Toggle checked onChange={(_, c) => change(c)} />);
    expect(box.checked).toBe(true);
    expect(container.querySelector('.MuiSwitch-switchBase')!.classList.contains('Mui-checked')).toBe(true);
    fireEvent.click(box);
    expect(change).toHaveBeenLastCalledWith(false);
    rerender(<Toggle checked disabled onChange={(_, c) => change(c)} />);
    expect(box.disabled).toBe(true);
    expect(container.querySelector('.MuiSwitch-switchBase')!.classList.contains('Mui-disabled')).toBe(true);
  });
});
