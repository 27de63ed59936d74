import { styled, Switch, type SwitchProps } from '@mui/material';

// The settings rows' switch: a rounded track, no ripple.
const Styled = styled(Switch)(({ theme }) => {
  const dark = theme.palette.mode === 'dark';
  return {
    width: 42,
    height: 26,
    padding: 0,
    '& .MuiSwitch-switchBase': {
      padding: 0,
      margin: 2,
      transitionDuration: '300ms',
      '&.Mui-checked': {
        transform: 'translateX(16px)',
        color: '#fff',
        '& + .MuiSwitch-track': { backgroundColor: theme.palette.primary.main, opacity: 1, border: 0 },
        '&.Mui-disabled + .MuiSwitch-track': { opacity: 0.5 },
      },
      '&.Mui-focusVisible .MuiSwitch-thumb': { color: '#33cf4d', border: '6px solid #fff' },
      '&.Mui-disabled .MuiSwitch-thumb': { color: dark ? theme.palette.grey[600] : theme.palette.grey[100] },
      '&.Mui-disabled + .MuiSwitch-track': { opacity: dark ? 0.3 : 0.7 },
    },
    '& .MuiSwitch-thumb': { boxSizing: 'border-box', width: 22, height: 22 },
    '& .MuiSwitch-track': {
      borderRadius: 13,
      backgroundColor: dark ? '#39393D' : '#BBBBBB',
      opacity: 1,
      transition: theme.transitions.create(['background-color'], { duration: 500 }),
    },
  };
});

export function ToggleSwitch(props: SwitchProps) {
  return <Styled disableRipple {...props} />;
}
