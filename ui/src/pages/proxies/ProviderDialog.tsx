import { Box, Button, Chip, LinearProgress, Tooltip, Typography } from '@mui/material';
import { useState } from 'react';

import { useAppRefreshers, useProxiesData } from '../../providers/app-data';
import { type ProxyProviderView, updateProxyProvider } from '../../services/cmds';
import { useT } from '../../services/use-t';
import { providerUsage } from './provider-logic';
import { ProviderListDialog, type ProviderListKind } from './ProviderListDialog';

export function ProviderButton() {
  const t = useT();
  const { proxyView } = useProxiesData();
  const [open, setOpen] = useState(false);
  if (!proxyView) return null;
  const unavailable = proxyView.providerState === 'unavailable';
  if (proxyView.providers.length === 0 && !unavailable) return null;
  return (
    <>
      <Button
        size="small"
        variant="outlined"
        color={unavailable ? 'warning' : 'primary'}
        disabled={unavailable}
        data-testid="provider-button"
        onClick={() => setOpen(true)}
        sx={{ textTransform: 'capitalize', mr: 1 }}
      >
        {t('proxies.page.provider.title')}
      </Button>
      {open && <ProviderDialog providers={proxyView.providers} onClose={() => setOpen(false)} />}
    </>
  );
}

function ProviderDialog({ providers, onClose }: { providers: ProxyProviderView[]; onClose: () => void }) {
  const { refreshProxy } = useAppRefreshers();
  const kind: ProviderListKind<ProxyProviderView> = {
    testId: 'provider',
    title: 'proxies.page.provider.title',
    updateAll: 'proxies.page.provider.updateAll',
    update: 'proxies.page.provider.update',
    notices: 'proxies.feedback.notifications.provider',
    mutationId: 'update-proxy-provider',
    logName: 'ProviderDialog',
    updateOne: updateProxyProvider,
    refetch: refreshProxy,
    chips: (p) => (
      <>
        <Chip size="small" label={p.proxyRecordIds.length} />
        <Chip size="small" variant="outlined" label={p.vehicleType} />
      </>
    ),
    details: (p) => <Usage provider={p} />,
  };
  return <ProviderListDialog kind={kind} providers={providers} onClose={onClose} />;
}

// The subscription's traffic and expiry, when the provider reports them.
function Usage({ provider }: { provider: ProxyProviderView }) {
  const t = useT();
  const usage = providerUsage(provider.subscriptionInfo);
  if (!usage) return null;
  return (
    <Box sx={{ mt: 0.5 }}>
      <Box sx={{ display: 'flex', justifyContent: 'space-between' }}>
        <Tooltip title={t('shared.labels.usedTotal')}>
          <Typography variant="caption" data-testid="provider-usage">
            {usage.text}
          </Typography>
        </Tooltip>
        <Tooltip title={t('shared.labels.expireTime')}>
          <Typography variant="caption" data-testid="provider-expire">
            {usage.expire}
          </Typography>
        </Tooltip>
      </Box>
      {usage.percent !== null && (
        <LinearProgress
          variant="determinate"
          value={usage.percent}
          data-testid="provider-bar"
          sx={{ height: 6, borderRadius: 3, mt: 0.5 }}
        />
      )}
    </Box>
  );
}
