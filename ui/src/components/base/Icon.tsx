// The library's icons drawn as plain paths with static styles (styles.css, `.tw-svg-icon`):
// the first page draws some forty, and each icon component built a styled element of its
// own in the first render. Same element, classes and test id as the library's; the colour
// names and the few style keys the pages give resolve against the theme.
import type { CSSProperties } from 'react';

import { type AppPalette, spacing, usePalette } from '../../theme/app-theme';

type Path = string | { d: string; opacity: number };
type FontSize = 'inherit' | 'small' | 'medium' | 'large';
type Colour = 'inherit' | 'action' | 'disabled' | 'primary' | 'secondary' | 'error' | 'info' | 'success' | 'warning';

export interface IconProps {
  fontSize?: FontSize;
  color?: Colour;
  // A palette path ('success.main', 'text.disabled') or a CSS colour, a size in pixels and
  // margins in spacing units: what the pages set on their icons.
  sx?: { color?: string; fontSize?: number; mr?: number; ml?: number };
  style?: CSSProperties;
  className?: string;
  'aria-label'?: string;
  [data: `data-${string}`]: string | undefined;
}

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

// A colour named as the library's style keys name them: a path into the palette, or as is.
export function paletteColour(palette: AppPalette, name: string): string {
  const [group, shade = 'main'] = name.split('.');
  const v = (palette as unknown as Record<string, Record<string, unknown> | undefined>)[group]?.[shade];
  return typeof v === 'string' ? v : name;
}

function colourOf(palette: AppPalette, color: Colour | undefined): string | undefined {
  if (!color || color === 'inherit') return undefined;
  if (color === 'action') return palette.action.active;
  if (color === 'disabled') return palette.action.disabled;
  return palette[color].main;
}

export function makeIcon(name: string, paths: Path[]) {
  function Icon({ fontSize = 'medium', color, sx, style, className, ...rest }: IconProps) {
    const palette = usePalette();
    const classes = ['MuiSvgIcon-root', `MuiSvgIcon-fontSize${cap(fontSize)}`, 'tw-svg-icon', `tw-svg-icon--${fontSize}`];
    if (color && color !== 'inherit') classes.push(`MuiSvgIcon-color${cap(color)}`);
    if (className) classes.push(className);
    const own: CSSProperties = {};
    const tone = sx?.color !== undefined ? paletteColour(palette, sx.color) : colourOf(palette, color);
    if (tone) own.color = tone;
    if (sx?.fontSize !== undefined) own.fontSize = sx.fontSize;
    if (sx?.mr !== undefined) own.marginRight = spacing(sx.mr);
    if (sx?.ml !== undefined) own.marginLeft = spacing(sx.ml);
    return (
      <svg
        className={classes.join(' ')}
        focusable="false"
        aria-hidden="true"
        viewBox="0 0 24 24"
        data-testid={`${name}Icon`}
        {...rest}
        style={{ ...own, ...style }}
      >
        {paths.map((p, i) => (typeof p === 'string' ? <path key={i} d={p} /> : <path key={i} d={p.d} fillOpacity={p.opacity} />))}
      </svg>
    );
  }
  Icon.displayName = `${name}Icon`;
  return Icon;
}
