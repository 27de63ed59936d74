// The rule providers of the running configuration, each refreshed from its source on demand.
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
  Tooltip,
  Typography,
} from '@mui/material';
import { useState } from 'react';

import { useAppRefreshers, useRulesData } from '../../providers/app-data';
import { syncRuntimeProviders, updateRuleProvider } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { updateEach, updatedAgo } from '../proxies/provider-logic';
import { byName, providerViews, type RuleProviderView } from './logic';

const spin = keyframes`from { transform: rotate(0deg); } to { transform: rotate(360deg); }`;
const NOTICES = 'rules.feedback.notifications.provider';

const errorText = (e: unknown) =>
  e instanceof Error
    ? e.message
    : typeof e === 'object' && e && 'detail' in e
      ? String((e as { detail: unknown }).detail)
      : String(e);

export function RuleProviderButton() {
  const t = useT();
  const { ruleProviders } = useRulesData();
  const [open, setOpen] = useState(false);
  const providers = providerViews(ruleProviders);
  if (providers.length === 0) return null;
  return (
    <>
      <Button
        size="small"
        variant="outlined"
        data-testid="rule-provider-button"
        onClick={() => setOpen(true)}
        sx={{ textTransform: 'capitalize' }}
      >
        {t('rules.page.provider.trigger')}
      </Button>
      {open && <RuleProviderDialog providers={providers} onClose={() => setOpen(false)} />}
    </>
  );
}

function RuleProviderDialog({ providers, onClose }: { providers: RuleProviderView[]; onClose: () => void }) {
  const t = useT();
  const { refreshRules, refreshRuleProviders } = useAppRefreshers();
  const [updating, setUpdating] = useState<Record<string, boolean>>({});
  const mark = (names: string[], value: boolean) =>
    setUpdating((old) => ({ ...old, ...Object.fromEntries(names.map((n) => [n, value])) }));
  const run = (name: string) =>
    runMutation(() => updateRuleProvider(name), { id: `update-rule-provider-${name}`, errorNotice: false });
  const refetch = async () => {
    await refreshRules();
    await refreshRuleProviders();
    void runMutation(syncRuntimeProviders, { id: 'sync-runtime-providers', errorNotice: false }).catch(() => {});
  };

  const updateOne = async (name: string) => {
    mark([name], true);
    try {
      await run(name);
      await refetch();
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
        onFailure: (n, e) => console.warn(`[RuleProviderDialog] updating ${n} failed:`, e),
      });
      await refetch();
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
        {t('rules.page.provider.dialogTitle')}
        <Button variant="contained" size="small" onClick={updateAll} data-testid="rule-provider-update-all">
          {t('rules.page.provider.updateAll')}
        </Button>
      </DialogTitle>
      <DialogContent sx={{ minHeight: 250 }} data-testid="rule-provider-list">
        {byName(providers).map((p) => (
          <ProviderCard key={p.name} provider={p} updating={!!updating[p.name]} onUpdate={() => updateOne(p.name)} />
        ))}
      </DialogContent>
      <DialogActions>
        <Button variant="outlined" onClick={onClose} data-testid="rule-provider-close">
          {t('shared.actions.close')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function ProviderCard({ provider, updating, onUpdate }: { provider: RuleProviderView; updating: boolean; onUpdate: () => void }) {
  const t = useT();
  return (
    <Box
      data-testid="rule-provider-card"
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
          <Chip size="small" label={provider.ruleCount} data-testid="rule-provider-count" />
          <Typography variant="caption" color="text.secondary" sx={{ ml: 'auto', whiteSpace: 'nowrap' }}>
            {t('shared.labels.updateAt')}: <span data-testid="rule-provider-updated">{updatedAgo(provider.updatedAt)}</span>
          </Typography>
        </Box>
        <Box sx={{ display: 'flex', gap: 1, mt: 0.5 }}>
          <Chip size="small" variant="outlined" label={provider.vehicleType} />
          <Chip size="small" variant="outlined" label={provider.behavior} />
        </Box>
      </Box>
      <Divider orientation="vertical" flexItem sx={{ mx: 1 }} />
      <Tooltip title={t('rules.page.provider.update')}>
        <span>
          <IconButton
            size="small"
            disabled={updating}
            onClick={onUpdate}
            data-testid="rule-provider-update"
            aria-label={t('rules.page.provider.update')}
          >
            <RefreshRounded sx={updating ? { animation: `${spin} 1s linear infinite` } : undefined} />
          </IconButton>
        </span>
      </Tooltip>
    </Box>
  );
}
