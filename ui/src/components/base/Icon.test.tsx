// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { AppThemeContext, buildAppTheme } from '../../theme/app-theme';
import { makeIcon, paletteColour } from './Icon';

afterEach(cleanup);

const theme = buildAppTheme('dark', { primary_color: '#123456', success_color: '#00aa00' });
const Bars = makeIcon('Bars', [{ d: 'M2 22h20V2z', opacity: 0.3 }, 'M14 10L2 22h12z']);

describe('plain icon', () => {
  it.each([
    ['success.main', '#00aa00'],
    ['success', '#00aa00'],
    ['text.disabled', 'rgba(255, 255, 255, 0.5)'],
    ['#abcdef', '#abcdef'],
    ['nothing.here', 'nothing.here'],
  ])('the colour name %s is %s', (name, colour) => expect(paletteColour(theme.palette, name)).toBe(colour));

  it("draws the library's element with its classes, test id, paths and the colour and margins it is given", () => {
    const { container } = render(
      <AppThemeContext.Provider value={theme}>
        <Bars fontSize="small" color="primary" data-status="good" />
        <Bars sx={{ color: 'success.main', fontSize: 18, mr: 1, ml: 0.5 }} />
      </AppThemeContext.Provider>,
    );
    const [a, b] = [...container.querySelectorAll('svg')];
    expect([...a.classList]).toEqual(
      expect.arrayContaining(['MuiSvgIcon-root', 'MuiSvgIcon-fontSizeSmall', 'MuiSvgIcon-colorPrimary']),
    );
    expect(a.getAttribute('data-testid')).toBe('BarsIcon');
    expect(a.getAttribute('aria-hidden')).toBe('true');
    expect(a.dataset.status).toBe('good');
    expect(a.style.color).toBe('rgb(18, 52, 86)');
    expect([...a.querySelectorAll('path')].map((p) => p.getAttribute('fill-opacity'))).toEqual(['0.3', null]);
    expect(b.classList.contains('MuiSvgIcon-fontSizeMedium')).toBe(true);
    expect([b.style.color, b.style.fontSize, b.style.marginRight, b.style.marginLeft]).toEqual([
      'rgb(0, 170, 0)',
      '18px',
      '8px',
      '4px',
    ]);
  });
});
