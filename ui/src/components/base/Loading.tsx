import { Box, keyframes } from '@mui/material';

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
