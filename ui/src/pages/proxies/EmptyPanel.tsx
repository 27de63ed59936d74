import { Alert, Box, Button, CircularProgress, Stack, Typography } from '@mui/material';
import { useState } from 'react';
import { useNavigate } from 'react-router';

import { useAppRefreshers } from '../../providers/app-data';
import { useSystemState } from '../../providers/core-hooks';
import { openLogsDir, restartCore } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { useT } from '../../services/use-t';

export type EmptyReason = 'no-subscriptions' | 'inactive-subscription' | 'core-unavailable' | 'no-proxy-info';

const REASON_KEYS: Record<EmptyReason, string> = {
  'no-subscriptions': 'noSubscriptions',
  'inactive-subscription': 'inactiveSubscription',
  'core-unavailable': 'coreUnavailable',
  'no-proxy-info': 'noProxyInfo',
};

export function EmptyPanel({ reason }: { reason: EmptyReason }) {
  const t = useT();
  const navigate = useNavigate();
  const { refreshProxy } = useAppRefreshers();
  const { mutateSystemState } = useSystemState();
  const [restarting, setRestarting] = useState(false);
  const k = `proxies.page.emptyStates.${REASON_KEYS[reason]}`;
  const restart = async () => {
    setRestarting(true);
    try {
      await runMutation(restartCore, { id: 'restart-core' });
    } catch {
      // runMutation showed it.
    } finally {
      setRestarting(false);
      void refreshProxy();
      void mutateSystemState();
    }
  };
  const profiles = reason !== 'core-unavailable';
  const core = reason === 'core-unavailable' || reason === 'no-proxy-info';
  return (
    <Box sx={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', p: 2 }}>
      <Alert severity="warning" sx={{ maxWidth: 640, width: '100%' }} data-testid="proxies-empty" data-reason={reason}>
        <Typography sx={{ fontWeight: 700, mb: 0.5 }}>{t(`${k}.title`)}</Typography>
        <Typography variant="body2" sx={{ mb: 1.5 }}>
          {t(`${k}.description`)}
        </Typography>
        <Stack direction="row" spacing={1}>
          {profiles && (
            <Button size="small" variant="contained" onClick={() => navigate('/profile')}>
              {t('proxies.page.emptyStates.actions.goToProfiles')}
            </Button>
          )}
          {core && (
            <Button
              size="small"
              variant={profiles ? 'outlined' : 'contained'}
              disabled={restarting}
              onClick={restart}
              startIcon={restarting ? <CircularProgress size={14} color="inherit" /> : undefined}
            >
              {t('proxies.page.emptyStates.actions.restartCore')}
            </Button>
          )}
          {core && (
            <Button size="small" variant="outlined" disabled={restarting} onClick={() => void openLogsDir()}>
              {t('proxies.page.emptyStates.actions.openLogsFolder')}
            </Button>
          )}
        </Stack>
      </Alert>
    </Box>
  );
}
