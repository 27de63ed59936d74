import { Box } from '@mui/material';

import { useT } from '../../services/use-t';

// Shown only while the menu is being reordered: loaded then, with the component library.
export function ReorderBanner() {
  const t = useT();
  return (
    <Box
      className="the-reorder-banner"
      sx={(theme) => ({
        textAlign: 'center',
        fontSize: 12,
        fontWeight: 600,
        borderRadius: 1.5,
        maxWidth: 250,
        mx: 'auto',
        mb: '8px',
        color: theme.palette.warning.contrastText,
        bgcolor: theme.palette.mode === 'light' ? theme.palette.warning.main : theme.palette.warning.dark,
      })}
    >
      {t('layout.components.navigation.menu.reorderMode')}
    </Box>
  );
}
