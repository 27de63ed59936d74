// A small label pill drawn as the component library's small chip, without its module: the
// first page shows a few, and the chip brought its button, ripple and delete handling along.
// Its styles are static (styles.css, `.tag`), with the colours as custom properties.
import { alpha } from '@mui/material/styles';
import type { CSSProperties } from 'react';

import { useAppTheme } from '../../theme/app-theme';

type TagColour = 'default' | 'primary' | 'secondary' | 'success' | 'warning' | 'error' | 'info';

export function Tag({
  label,
  color = 'default',
  variant = 'filled',
  style,
  ...rest
}: {
  label: string;
  color?: TagColour;
  variant?: 'filled' | 'outlined';
  style?: CSSProperties;
  'data-testid'?: string;
}) {
  const theme = useAppTheme();
  const outlined = variant === 'outlined';
  const main = color === 'default' ? undefined : theme.palette[color];
  const light = theme.palette.mode === 'light';
  const colours = {
    '--tag-font': theme.typography.fontFamily,
    '--tag-text': main ? (outlined ? main.main : main.contrastText) : theme.palette.text.primary,
    '--tag-bg': outlined ? 'transparent' : main ? main.main : theme.palette.action.selected,
    '--tag-border': outlined ? `1px solid ${main ? alpha(main.main, 0.7) : light ? '#bdbdbd' : '#616161'}` : '0',
  } as CSSProperties;
  return (
    <span {...rest} className={outlined ? 'tag tag--outlined' : 'tag'} style={{ ...colours, ...style }}>
      <span className="tag__label">{label}</span>
    </span>
  );
}
