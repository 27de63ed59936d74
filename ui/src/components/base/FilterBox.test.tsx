// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { FilterBox } from './FilterBox';

afterEach(cleanup);

describe('FilterBox', () => {
  it('reports changes of text or option, never the mount or an unchanged state', () => {
    const onSearch = vi.fn();
    const view = render(<FilterBox onSearch={onSearch} />);
    expect(onSearch).not.toHaveBeenCalled();
    const input = view.getByRole('textbox');
    fireEvent.change(input, { target: { value: 'foo' } });
    fireEvent.click(view.getByLabelText('shared.labels.matchWholeWord'));
    const [matcher, state] = onSearch.mock.calls[1];
    expect(state).toEqual({ text: 'foo', matchCase: false, matchWholeWord: true, useRegularExpression: false });
    expect([matcher('a foo b'), matcher('food')]).toEqual([true, false]);
    fireEvent.change(input, { target: { value: 'foo' } });
    expect(onSearch).toHaveBeenCalledTimes(2);
  });

  it('marks an invalid pattern and its matcher matches nothing', () => {
    const onSearch = vi.fn();
    const view = render(<FilterBox onSearch={onSearch} useRegularExpression />);
    fireEvent.change(view.getByRole('textbox'), { target: { value: '(' } });
    expect(view.getByRole('textbox').getAttribute('aria-invalid')).toBe('true');
    expect(onSearch.mock.calls[0][0]('(')).toBe(false);
  });
});
