import { alpha, Box, Stack, Typography } from '@mui/material';

import { ErrorOutline } from '../../../components/base/glyphs';
import { Button } from '../../../components/base/Button';
import { useT } from '../../../services/use-t';

export function TrafficErrorPanel({ error, retry }: { error: Error; retry: () => void }) {
  const t = useT();
  return (
    <Stack
      role="alert"
      alignItems="center"
      justifyContent="center"
      spacing={1}
      sx={(theme) => ({
        minHeight: 200,
        p: 2,
        border: `1px dashed ${theme.palette.error.main}`,
        bgcolor: alpha(theme.palette.error.main, 0.05),
        borderRadius: 2,
      })}
    >
      <ErrorOutline color="error" />
      <Typography fontWeight={600}>{t('home.components.traffic.errors.title')}</Typography>
      <Typography variant="body2" color="text.secondary" align="center">
        {t('home.components.traffic.errors.description')}
      </Typography>
      <Box sx={{ p: 1, bgcolor: 'action.hover', borderRadius: 1, fontFamily: 'monospace', fontSize: 12 }}>
        {error.message || t('home.components.traffic.errors.unknown')}
      </Box>
      <Stack direction="row" spacing={1}>
        <Button size="small" variant="outlined" onClick={retry}>
          {t('home.components.traffic.errors.retry')}
        </Button>
        <Button size="small" variant="contained" onClick={() => window.location.reload()}>
          {t('home.components.traffic.errors.refresh')}
        </Button>
      </Stack>
    </Stack>
  );
}
