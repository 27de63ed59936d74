// The component library's stack and typography drawn as plain elements with static styles
// (styles.css, `.tw-stack`, `.tw-text`): the first page's cards draw dozens of them, and each
// styled element cost a style resolution in its first render. Same elements and classes as
// the library's; the spacing in its units, the colours named as its style keys name them.
import type { CSSProperties, HTMLAttributes, ReactNode } from 'react';

import { spacing } from '../../theme/app-theme';

const TONES: Record<string, string> = {
  'text.primary': 'var(--pal-text-primary)',
  'text.secondary': 'var(--pal-text-secondary)',
  'text.disabled': 'var(--pal-text-disabled)',
  'primary.main': 'var(--pal-primary)',
  'secondary.main': 'var(--pal-secondary)',
  'error.main': 'var(--pal-error)',
  'warning.main': 'var(--pal-warning)',
  'info.main': 'var(--pal-info)',
  'success.main': 'var(--pal-success)',
  divider: 'var(--pal-divider)',
};

// A palette path ('text.secondary', 'success.main') as the layout's variable; other colours as they are.
const tone = (name: string): string => TONES[name] ?? name;

type Data = { [data: `data-${string}`]: string | undefined };

interface StackProps extends Data {
  direction?: 'row' | 'column';
  spacing?: number;
  // Spacing as the flex gap rather than margins, which wrapped rows need.
  flexGap?: boolean;
  alignItems?: CSSProperties['alignItems'];
  justifyContent?: CSSProperties['justifyContent'];
  flexWrap?: CSSProperties['flexWrap'];
  className?: string;
  style?: CSSProperties;
  role?: string;
  onClick?: HTMLAttributes<HTMLDivElement>['onClick'];
  children?: ReactNode;
}

// The spacings in pixels that styles.css has rules for, by direction.
const MARGINS = { column: [10, 12], row: [8] };

export function Stack({
  direction = 'column',
  spacing: space = 0,
  flexGap = false,
  alignItems,
  justifyContent,
  flexWrap,
  className,
  style,
  children,
  ...rest
}: StackProps) {
  const classes = ['MuiStack-root', 'tw-stack'];
  if (direction === 'row') classes.push('tw-stack--row');
  if (space && !flexGap) {
    if (!MARGINS[direction].includes(space * 8)) throw new Error(`no ${direction} stack style for spacing ${space}`);
    classes.push('tw-stack--spaced', `tw-stack--m${space * 8}`);
  }
  if (className) classes.push(className);
  const own: CSSProperties = { alignItems, justifyContent, flexWrap };
  if (space && flexGap) own.gap = spacing(space);
  return (
    <div {...rest} className={classes.join(' ')} style={{ ...own, ...style }}>
      {children}
    </div>
  );
}

type Variant = 'body1' | 'body2' | 'caption' | 'h6';
const TAGS = { body1: 'p', body2: 'p', caption: 'span', h6: 'h6' } as const;

interface TextProps extends Data {
  variant?: Variant;
  // The element, where it is not the variant's own.
  component?: 'div' | 'span' | 'p';
  color?: string;
  fontWeight?: number;
  noWrap?: boolean;
  align?: 'center';
  className?: string;
  style?: CSSProperties;
  role?: string;
  onClick?: HTMLAttributes<HTMLElement>['onClick'];
  children?: ReactNode;
}

export function Text({
  variant = 'body1',
  component,
  color,
  fontWeight,
  noWrap,
  align,
  className,
  style,
  children,
  ...rest
}: TextProps) {
  const Tag = component ?? TAGS[variant];
  const classes = ['MuiTypography-root', `MuiTypography-${variant}`, 'tw-text', `tw-text--${variant}`];
  if (align === 'center') classes.push('MuiTypography-alignCenter');
  if (noWrap) classes.push('MuiTypography-noWrap', 'tw-text--nowrap');
  if (className) classes.push(className);
  const own: CSSProperties = {};
  if (color) own.color = tone(color);
  if (fontWeight !== undefined) own.fontWeight = fontWeight;
  if (align) own.textAlign = align;
  return (
    <Tag {...rest} className={classes.join(' ')} style={{ ...own, ...style }}>
      {children}
    </Tag>
  );
}
