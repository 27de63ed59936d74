import RefreshRounded from '@mui/icons-material/RefreshRounded';
import {
  alpha,
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Divider,
  IconButton,
  keyframes,
  LinearProgress,
  Tooltip,
  Typography,
} from '@mui/material';
import { useState } from 'react';

import { useAppRefreshers, useProxiesData } from '../../providers/app-data';
import { syncRuntimeProviders, type ProxyProviderView, updateProxyProvider } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { providerUsage, updateEach, updatedAgo } from './provider-logic';

const spin = keyframes`from { transform: rotate(0deg); } to { transform: rotate(360deg); }`;
const NOTICES = 'proxies.feedback.notifications.provider';

const errorText = (e: unknown) =>
  e instanceof Error
    ? e.message
    : typeof e === 'object' && e && 'detail' in e
      ? String((e as { detail: unknown }).detail)
      : String(e);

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
  const t = useT();
  const { refreshProxy } = useAppRefreshers();
  const [updating, setUpdating] = useState<Record<string, boolean>>({});
  const mark = (names: string[], value: boolean) =>
    setUpdating((old) => ({ ...old, ...Object.fromEntries(names.map((n) => [n, value])) }));
  const run = (name: string) =>
    runMutation(() => updateProxyProvider(name), { id: `update-proxy-provider-${name}`, errorNotice: false });

  const updateOne = async (name: string) => {
    mark([name], true);
    try {
      await run(name);
      await refreshProxy();
      void runMutation(syncRuntimeProviders, { id: 'sync-runtime-providers', errorNotice: false }).catch(() => {});
      pushNotice.success(`${NOTICES}.updated`, { name });
    } catch (e) {
      pushNotice.error(`${NOTICES}.updateFailed`, { name, message: errorText(e) });
    } finally {
      mark([name], false);
    }
  };

  const updateAll = async () => {
    const names = providers.map((p) => p.name);
    if (names.length === 0) {
      pushNotice.info(`${NOTICES}.none`);
      return;
    }
    mark(names, true);
    try {
      await updateEach(names, {
        update: run,
        unmark: (n) => mark([n], false),
        onFailure: (n, e) => console.warn(`[ProviderDialog] updating ${n} failed:`, e),
      });
      await refreshProxy();
      void runMutation(syncRuntimeProviders, { id: 'sync-runtime-providers', errorNotice: false }).catch(() => {});
      pushNotice.success(`${NOTICES}.allUpdated`);
    } catch (e) {
      pushNotice.error(`${NOTICES}.allFailed`, { message: errorText(e) });
    } finally {
      mark(names, false);
    }
  };

  return (
    <Dialog open onClose={onClose} maxWidth="sm" fullWidth>
      <DialogTitle sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        {t('proxies.page.provider.title')}
        <Button variant="contained" size="small" onClick={updateAll} data-testid="provider-update-all">
          {t('proxies.page.provider.updateAll')}
        </Button>
      </DialogTitle>
      <DialogContent sx={{ minHeight: 250 }}>
        {providers.map((p) => (
          <ProviderCard key={p.name} provider={p} updating={!!updating[p.name]} onUpdate={() => updateOne(p.name)} />
        ))}
      </DialogContent>
      <DialogActions>
        <Button variant="outlined" onClick={onClose} data-testid="provider-close">
          {t('shared.actions.close')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function ProviderCard({
  provider,
  updating,
  onUpdate,
}: {
  provider: ProxyProviderView;
  updating: boolean;
  onUpdate: () => void;
}) {
  const t = useT();
  const usage = providerUsage(provider.subscriptionInfo);
  return (
    <Box
      data-testid="provider-card"
      data-name={provider.name}
      sx={(theme) => ({
        display: 'flex',
        alignItems: 'center',
        borderRadius: 2,
        mb: 1,
        p: 1.25,
        bgcolor: theme.palette.mode === 'dark' ? '#24252f' : '#ffffff',
        '&:hover': { bgcolor: alpha(theme.palette.primary.main, theme.palette.mode === 'dark' ? 0.2 : 0.1) },
      })}
    >
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Tooltip title={provider.name}>
            <Typography noWrap sx={{ fontWeight: 600, minWidth: 0 }}>
              {provider.name}
            </Typography>
          </Tooltip>
          <Chip size="small" label={provider.proxyRecordIds.length} />
          <Chip size="small" variant="outlined" label={provider.vehicleType} />
          <Typography variant="caption" color="text.secondary" sx={{ ml: 'auto', whiteSpace: 'nowrap' }}>
            {t('shared.labels.updateAt')}: <span data-testid="provider-updated">{updatedAgo(provider.updatedAt)}</span>
          </Typography>
        </Box>
        {usage && (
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
        )}
      </Box>
      <Divider orientation="vertical" flexItem sx={{ mx: 1 }} />
      <Tooltip title={t('proxies.page.provider.update')}>
        <span>
          <IconButton
            size="small"
            disabled={updating}
            onClick={onUpdate}
            data-testid="provider-update"
            aria-label={t('proxies.page.provider.update')}
          >
            <RefreshRounded sx={updating ? { animation: `${spin} 1s linear infinite` } : undefined} />
          </IconButton>
        </span>
      </Tooltip>
    </Box>
  );
}
