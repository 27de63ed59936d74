// The providers of the running configuration, proxy or rule ones, each refreshed from its
// source on demand or all one after another.
import RefreshRounded from '@mui/icons-material/RefreshRounded';
import {
  alpha,
  Box,
  Button,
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
import { type ReactNode, useState } from 'react';

import { syncRuntimeProviders } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { updateEach, updatedAgo } from './provider-logic';

const spin = keyframes`from { transform: rotate(0deg); } to { transform: rotate(360deg); }`;

const errorText = (e: unknown) =>
  e instanceof Error
    ? e.message
    : typeof e === 'object' && e && 'detail' in e
      ? String((e as { detail: unknown }).detail)
      : String(e);

export interface ProviderListKind<P> {
  // The prefix of every test id of the dialog and its cards.
  testId: string;
  listTestId?: string;
  // Text keys: the title, the update-all button, each card's update button, and the
  // notices' prefix.
  title: string;
  updateAll: string;
  update: string;
  notices: string;
  // The mutation id's prefix, and the name the console warnings carry.
  mutationId: string;
  logName: string;
  updateOne: (name: string) => Promise<unknown>;
  // Rereads what the providers feed once they have been updated.
  refetch: () => Promise<unknown>;
  // The order the cards are listed in; updating all goes in the order given.
  listed?: (ps: P[]) => P[];
  // What a card shows beside the provider's name and under it.
  chips: (p: P) => ReactNode;
  details?: (p: P) => ReactNode;
}

interface Provider {
  name: string;
  updatedAt?: string;
}

export function ProviderListDialog<P extends Provider>({
  kind,
  providers,
  onClose,
}: {
  kind: ProviderListKind<P>;
  providers: P[];
  onClose: () => void;
}) {
  const t = useT();
  const [updating, setUpdating] = useState<Record<string, boolean>>({});
  const mark = (names: string[], value: boolean) =>
    setUpdating((old) => ({ ...old, ...Object.fromEntries(names.map((n) => [n, value])) }));
  const run = (name: string) => runMutation(() => kind.updateOne(name), { id: `${kind.mutationId}-${name}`, errorNotice: false });
  const refetch = async () => {
    await kind.refetch();
    void runMutation(syncRuntimeProviders, { id: 'sync-runtime-providers', errorNotice: false }).catch(() => {});
  };

  const updateOne = async (name: string) => {
    mark([name], true);
    try {
      await run(name);
      await refetch();
      pushNotice.success(`${kind.notices}.updated`, { name });
    } catch (e) {
      pushNotice.error(`${kind.notices}.updateFailed`, { name, message: errorText(e) });
    } finally {
      mark([name], false);
    }
  };

  const updateAll = async () => {
    const names = providers.map((p) => p.name);
    if (names.length === 0) {
      pushNotice.info(`${kind.notices}.none`);
      return;
    }
    mark(names, true);
    try {
      await updateEach(names, {
        update: run,
        unmark: (n) => mark([n], false),
        onFailure: (n, e) => console.warn(`[${kind.logName}] updating ${n} failed:`, e),
      });
      await refetch();
      pushNotice.success(`${kind.notices}.allUpdated`);
    } catch (e) {
      pushNotice.error(`${kind.notices}.allFailed`, { message: errorText(e) });
    } finally {
      mark(names, false);
    }
  };

  return (
    <Dialog open onClose={onClose} maxWidth="sm" fullWidth>
      <DialogTitle sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        {t(kind.title)}
        <Button variant="contained" size="small" onClick={updateAll} data-testid={`${kind.testId}-update-all`}>
          {t(kind.updateAll)}
        </Button>
      </DialogTitle>
      <DialogContent sx={{ minHeight: 250 }} data-testid={kind.listTestId}>
        {(kind.listed ? kind.listed(providers) : providers).map((p) => (
          <ProviderCard key={p.name} kind={kind} provider={p} updating={!!updating[p.name]} onUpdate={() => updateOne(p.name)} />
        ))}
      </DialogContent>
      <DialogActions>
        <Button variant="outlined" onClick={onClose} data-testid={`${kind.testId}-close`}>
          {t('shared.actions.close')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function ProviderCard<P extends Provider>({
  kind,
  provider,
  updating,
  onUpdate,
}: {
  kind: ProviderListKind<P>;
  provider: P;
  updating: boolean;
  onUpdate: () => void;
}) {
  const t = useT();
  return (
    <Box
      data-testid={`${kind.testId}-card`}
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
          {kind.chips(provider)}
          <Typography variant="caption" color="text.secondary" sx={{ ml: 'auto', whiteSpace: 'nowrap' }}>
            {t('shared.labels.updateAt')}: <span data-testid={`${kind.testId}-updated`}>{updatedAgo(provider.updatedAt)}</span>
          </Typography>
        </Box>
        {kind.details?.(provider)}
      </Box>
      <Divider orientation="vertical" flexItem sx={{ mx: 1 }} />
      <Tooltip title={t(kind.update)}>
        <span>
          <IconButton
            size="small"
            disabled={updating}
            onClick={onUpdate}
            data-testid={`${kind.testId}-update`}
            aria-label={t(kind.update)}
          >
            <RefreshRounded sx={updating ? { animation: `${spin} 1s linear infinite` } : undefined} />
          </IconButton>
        </span>
      </Tooltip>
    </Box>
  );
}
