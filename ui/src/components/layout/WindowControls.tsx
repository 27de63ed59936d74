import CloseRounded from '@mui/icons-material/CloseRounded';
import CropSquareRounded from '@mui/icons-material/CropSquareRounded';
import FilterNoneRounded from '@mui/icons-material/FilterNoneRounded';
import HorizontalRuleRounded from '@mui/icons-material/HorizontalRuleRounded';
import { Box, IconButton } from '@mui/material';

import { useWindow } from '../../theme/window';

export function WindowControls() {
  const { minimize, toggleMaximize, close, maximized } = useWindow();
  const sx = { fontSize: 16, cursor: 'default' };
  return (
    <Box sx={{ display: 'flex', gap: '8px' }}>
      <IconButton size="small" sx={sx} aria-label="minimize" onClick={() => void minimize()}>
        <HorizontalRuleRounded fontSize="inherit" />
      </IconButton>
      <IconButton
        size="small"
        sx={sx}
        aria-label="maximize"
        data-maximized={maximized ? 'true' : 'false'}
        onClick={() => void toggleMaximize()}
      >
        {maximized ? <FilterNoneRounded fontSize="inherit" /> : <CropSquareRounded fontSize="inherit" />}
      </IconButton>
      <IconButton
        size="small"
        sx={{ ...sx, '&:hover': { bgcolor: 'red', color: '#fff' } }}
        aria-label="close"
        onClick={() => void close()}
      >
        <CloseRounded fontSize="inherit" />
      </IconButton>
    </Box>
  );
}
