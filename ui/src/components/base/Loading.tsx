import { Box, CircularProgress, keyframes, useTheme } from '@mui/material';

const pulse = keyframes`
  0%, 100% { opacity: 1; transform: scale(1); }
  50% { opacity: 0.2; transform: scale(0.75); }
`;

export function LoadingDots() {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'center', minHeight: 18 }}>
      {[0.5, 0.15, 0.5].map((delay, i) => (
        <Box
          key={i}
          sx={{
            width: 6,
            height: 6,
            m: '2px',
            borderRadius: '50%',
            bgcolor: 'text.secondary',
            animation: `${pulse} 0.7s ${delay}s infinite linear`,
          }}
        />
      ))}
    </Box>
  );
}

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
