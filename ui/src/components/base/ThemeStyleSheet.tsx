import { type Theme, useTheme } from '@mui/material';
import { memo, useMemo } from 'react';

// Rules written as plain CSS once per theme (and per `css` function): for lists whose rows
// turn over on every scroll frame, a style sheet costs the browser less than styled elements.
// `css` must keep its identity between renders.
export const ThemeStyleSheet = memo(function ThemeStyleSheet({ css }: { css: (theme: Theme) => string }) {
  const theme = useTheme();
  const text = useMemo(() => css(theme), [css, theme]);
  return <style>{text}</style>;
});
