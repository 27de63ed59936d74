// @vitest-environment jsdom
import { MenuItem } from '@mui/material';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { SelectField } from './SelectField';

afterEach(cleanup);

function Field({ onChange, disabled = false }: { onChange: (v: string) => void; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState('b');
  return (
    <SelectField
      label="Group"
      value={value}
      disabled={disabled}
      open={open}
      onOpen={() => setOpen(true)}
      onClose={() => setOpen(false)}
      renderValue={() => value}
      inputTestId="field"
      onChange={(v) => {
        onChange(v);
        setValue(v);
      }}
    >
      <MenuItem value="a">a</MenuItem>
      <MenuItem value="b">b</MenuItem>
    </SelectField>
  );
}

describe('select field', () => {
  it('opens from the keyboard, marks the chosen option, reports only a change and closes', async () => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} />);
    const box = screen.getByRole('combobox', { name: /Group/ });
    expect(box.textContent).toBe('b');
    expect((screen.getByTestId('field') as HTMLInputElement).value).toBe('b');
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect((await screen.findByRole('option', { name: 'b' })).getAttribute('aria-selected')).toBe('true');
    expect(box.getAttribute('aria-expanded')).toBe('true');
    fireEvent.click(screen.getByRole('option', { name: 'b' }));
    expect(onChange).not.toHaveBeenCalled();
    await waitFor(() => expect(box.getAttribute('aria-expanded')).toBe('false'));

    fireEvent.mouseDown(box);
    fireEvent.click(await screen.findByRole('option', { name: 'a' }));
    expect(onChange).toHaveBeenCalledWith('a');
    expect(box.textContent).toBe('a');
  });

  it('does not open while disabled', () => {
    render(<Field onChange={() => {}} disabled />);
    const box = screen.getByRole('combobox', { name: /Group/ });
    expect(box.getAttribute('aria-disabled')).toBe('true');
    fireEvent.mouseDown(box);
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(box.getAttribute('aria-expanded')).toBe('false');
  });
});
