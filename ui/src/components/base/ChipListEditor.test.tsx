// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ChipListEditor, splitChipItems } from './ChipListEditor';

afterEach(cleanup);

const chips = (view: ReturnType<typeof render>) =>
  [...view.getByTestId('chip-list').querySelectorAll('.MuiChip-label')].map((e) => e.textContent);

describe('ChipListEditor', () => {
  it.each([
    ['a, b;;c', ['a', 'b', 'c']],
    ['\r\n x \n\ny;', ['x', 'y']],
    ['', []],
    [' ,; ', []],
  ])('splits %j into its items', (text, items) => {
    expect(splitChipItems(text)).toEqual(items);
  });

  it('shows one chip per item and reports the rest joined, without blanks, when one is deleted', () => {
    const onChange = vi.fn();
    const view = render(<ChipListEditor value="a, b;;c" onChange={onChange} />);
    expect(chips(view)).toEqual(['a', 'b', 'c']);
    const b = view.getByText('b').closest('.MuiChip-root')!;
    fireEvent.click(b.querySelector('.MuiChip-deleteIcon')!);
    expect(onChange).toHaveBeenLastCalledWith('a,c');
  });

  it('shows an entry given twice once, and an added entry already there is not added again', () => {
    const onChange = vi.fn();
    const view = render(<ChipListEditor value="localhost;127.*;localhost" separator=";" onChange={onChange} />);
    expect(chips(view)).toEqual(['localhost', '127.*']);
    fireEvent.change(view.getByRole('textbox'), { target: { value: '127.*, <local>, <local>' } });
    fireEvent.click(view.getByRole('button', { name: 'shared.actions.new' }));
    expect(onChange).toHaveBeenLastCalledWith('localhost;127.*;<local>');
  });

  it('adds the split field text with the button or Enter, then clears the field', () => {
    const onChange = vi.fn();
    const view = render(<ChipListEditor value="a" separator=";" onChange={onChange} />);
    const button = view.getByRole('button', { name: 'shared.actions.new' });
    const field = view.getByRole('textbox');
    expect(button).toHaveProperty('disabled', true);
    fireEvent.change(field, { target: { value: '  ' } });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.change(field, { target: { value: 'b, c' } });
    fireEvent.click(button);
    expect(onChange).toHaveBeenLastCalledWith('a;b;c');
    expect((field as HTMLInputElement).value).toBe('');
    fireEvent.change(field, { target: { value: 'd' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith('a;d');
  });

  it('shows Empty without items; advanced mode reports every keystroke raw; switching back clears the field', () => {
    const onChange = vi.fn();
    const view = render(<ChipListEditor value="" onChange={onChange} />);
    expect(view.getByText('shared.statuses.empty')).toBeTruthy();
    fireEvent.change(view.getByRole('textbox'), { target: { value: 'pending' } });
    fireEvent.click(view.getByLabelText('shared.editorModes.advanced'));
    const raw = view.getByRole('textbox');
    fireEvent.change(raw, { target: { value: 'x,, ' } });
    expect(onChange).toHaveBeenLastCalledWith('x,, ');
    fireEvent.click(view.getByLabelText('shared.editorModes.visualization'));
    expect((view.getByRole('textbox') as HTMLInputElement).value).toBe('');
  });

  it('a disabled editor adds and deletes nothing', () => {
    const onChange = vi.fn();
    const view = render(<ChipListEditor value="a" disabled onChange={onChange} />);
    expect(view.container.querySelector('.MuiChip-deleteIcon')).toBeNull();
    expect(view.getByRole('button', { name: 'shared.actions.new' })).toHaveProperty('disabled', true);
  });
});
