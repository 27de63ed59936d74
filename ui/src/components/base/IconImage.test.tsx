// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { IconImage } from './IconImage';

describe('IconImage', () => {
  afterEach(cleanup);

  it('tries each source in turn and then shows the fallback, with no image left behind', () => {
    const { container, getByText } = render(<IconImage sources={['/a.png', '', '/b.png']} fallback={<span>symbol</span>} />);
    expect(container.querySelector('img')?.getAttribute('src')).toBe('/a.png');
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('img')?.getAttribute('src')).toBe('/b.png');
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('img')).toBeNull();
    getByText('symbol');
  });

  it('leaves nothing at all when no source loads and no fallback is given', () => {
    const { container } = render(<IconImage sources={['/a.png']} />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.innerHTML).toBe('');
  });

  it('starts again from the first source of a new list', () => {
    const { container, rerender } = render(<IconImage sources={['/remote.png']} />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('img')).toBeNull();
    // The cached copy arrives: it is tried first.
    rerender(<IconImage sources={['/local-file/c.png', '/remote.png']} />);
    expect(container.querySelector('img')?.getAttribute('src')).toBe('/local-file/c.png');
  });
});
