// A small label pill drawn as the component library's small chip, without its module: the
// first page shows a few, and the chip brought its button, ripple and delete handling along.
import { alpha, Box, type SxProps, type Theme } from '@mui/material';

type TagColour = 'default' | 'primary' | 'secondary' | 'success' | 'warning' | 'error' | 'info';

export function Tag({
  label,
  color = 'default',
  variant = 'filled',
  sx,
  ...rest
}: {
  label: string;
  color?: TagColour;
  variant?: 'filled' | 'outlined';
  sx?: SxProps<Theme>;
  'data-testid'?: string;
}) {
  return (
    <Box
      component="span"
      {...rest}
      sx={[
        (theme) => {
          const outlined = variant === 'outlined';
          const main = color === 'default' ? undefined : theme.palette[color];
          return {
            maxWidth: '100%',
            fontFamily: theme.typography.fontFamily,
            fontSize: theme.typography.pxToRem(13),
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            height: 24,
            lineHeight: 1.5,
            borderRadius: '16px',
            whiteSpace: 'nowrap',
            verticalAlign: 'middle',
            boxSizing: 'border-box',
            color: main ? (outlined ? main.main : main.contrastText) : theme.palette.text.primary,
            backgroundColor: outlined ? 'transparent' : main ? main.main : theme.palette.action.selected,
            border: outlined
              ? `1px solid ${main ? alpha(main.main, 0.7) : theme.palette.mode === 'light' ? theme.palette.grey[400] : theme.palette.grey[700]}`
              : 0,
          };
        },
        ...(Array.isArray(sx) ? sx : sx ? [sx] : []),
      ]}
    >
      <Box
        component="span"
        sx={{
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
          px: variant === 'outlined' ? '7px' : '8px',
        }}
      >
        {label}
      </Box>
    </Box>
  );
}
