// Apart from the dots (Loading.tsx), which the first page draws: the spinner's module stays
// with the dialogs that show it.
import { Box, CircularProgress, useTheme } from '@mui/material';

export function LoadingOverlay({ isLoading }: { isLoading: boolean }) {
  const theme = useTheme();
  if (!isLoading) return null;
  return (
    <Box
      sx={{
        position: 'absolute',
        inset: 0,
        zIndex: 1000,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        bgcolor: theme.palette.mode === 'dark' ? 'rgba(0, 0, 0, 0.5)' : 'rgba(255, 255, 255, 0.7)',
      }}
    >
      <CircularProgress />
    </Box>
  );
}
