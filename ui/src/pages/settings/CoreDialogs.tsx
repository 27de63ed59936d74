import ContentCopyRounded from '@mui/icons-material/ContentCopyRounded';
import { Box, Button, Chip, CircularProgress, IconButton, List, ListItemButton, ListItemText, Typography } from '@mui/material';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { forwardRef, useImperativeHandle, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { EmptyState } from '../../components/base/EmptyState';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import {
  changeRuruvCore,
  closeAllConnections,
  getNetworkInterfacesInfo,
  type NetworkInterfaceView,
  restartCore,
  upgradeRuruvCore,
} from '../../services/cmds';
import { isCommandFailure } from '../../services/failure';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { writeClipboardText } from './clipboard';
import { useRegisterDialog } from './frame';
import type { DialogHandle } from './TunDialog';

export const CORE_VARIANTS = [
  { name: 'Mihomo', value: 'pelmar-mihomo', chip: 'release' },
  { name: 'Mihomo Alpha', value: 'pelmar-mihomo-alpha', chip: 'alpha' },
] as const;

const C = 'settings.modals.ruruvCore.';
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

export const CoreVariantDialog = forwardRef<DialogHandle>(function CoreVariantDialog(_, ref) {
  const t = useT();
  const client = useQueryClient();
  const { settings } = usePelmar();
  const [open, setOpen] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [upgrading, setUpgrading] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const selected = String(settings?.ruruv_core ?? 'pelmar-mihomo');

  useImperativeHandle(ref, () => ({ open: () => setOpen(true), close: () => setOpen(false) }));
  useRegisterDialog('ruruv-core-viewer', open, () => setOpen(true));

  const choose = async (value: string) => {
    if (value === selected || switching || upgrading || restarting) return;
    setSwitching(value);
    try {
      void runMutation(() => closeAllConnections(), { id: 'close-all-connections', errorNotice: false }).catch((e) =>
        console.warn('[RuruvCoreViewer] closing the connections failed:', e),
      );
      const { value: answer } = await runMutation(() => changeRuruvCore(value), {
        id: 'change-ruruv-core',
        errorNotice: false,
      });
      if (isCommandFailure(answer)) {
        pushNotice.error(answer);
        return;
      }
      await client.refetchQueries({ queryKey: SETTINGS_KEY });
      // The new core needs a moment before its controller answers.
      await pause(500);
      await Promise.all([
        client.refetchQueries({ queryKey: ['getRuruvConfig'] }),
        client.refetchQueries({ queryKey: ['getRuntimeConfig'] }),
        client.refetchQueries({ queryKey: ['getVersion'] }),
      ]);
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setSwitching(null);
    }
  };

  const upgrade = async () => {
    setUpgrading(true);
    try {
      const { value } = await runMutation(() => upgradeRuruvCore(false), { id: 'upgrade-ruruv-core' });
      pushNotice.success(value?.upgraded ? C + 'messages.upgraded' : C + 'messages.alreadyLatest');
      await client.refetchQueries({ queryKey: ['getVersion'] });
    } catch {
      // The mutation has shown the failure.
    } finally {
      setUpgrading(false);
    }
  };

  const restart = async () => {
    setRestarting(true);
    try {
      await runMutation(() => restartCore(), { id: 'restart-core', successNotice: C + 'messages.restarted' });
    } catch {
      // The mutation has shown the failure.
    } finally {
      setRestarting(false);
    }
  };

  const locked = switching !== null || upgrading || restarting;
  return (
    <DialogFrame
      open={open}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 1 }}>
          {t('settings.sections.ruruv.form.fields.ruruvCore')}
          <Box sx={{ display: 'flex', gap: 1 }}>
            <Button
              variant="contained"
              size="small"
              loading={upgrading}
              disabled={restarting || switching !== null}
              data-setting-target="core-upgrade"
              onClick={() => void upgrade()}
            >
              {t('shared.actions.upgrade')}
            </Button>
            <Button
              variant="contained"
              size="small"
              loading={restarting}
              disabled={upgrading}
              data-setting-target="core-restart"
              onClick={() => void restart()}
            >
              {t('shared.actions.restart')}
            </Button>
          </Box>
        </Box>
      }
      contentSx={{ width: 400, height: 180 }}
      disableOk
      cancelBtn={t('shared.actions.close')}
      onClose={() => setOpen(false)}
      onCancel={() => setOpen(false)}
    >
      <List data-settings-dialog="ruruv-core-viewer" data-setting-target="core-variants">
        {CORE_VARIANTS.map((v) => (
          <ListItemButton
            key={v.value}
            selected={v.value === selected}
            disabled={locked}
            onClick={() => void choose(v.value)}
            data-core-variant={v.value}
          >
            <ListItemText primary={v.name} secondary={`/${v.value}`} />
            {switching === v.value ? <CircularProgress size={18} /> : <Chip size="small" label={t(C + 'variants.' + v.chip)} />}
          </ListItemButton>
        ))}
      </List>
    </DialogFrame>
  );
});

type Family = 'V4' | 'V6';

export function addressesOf(nic: NetworkInterfaceView, family: Family): string[] {
  const out: string[] = [];
  for (const a of nic.addr ?? []) {
    const entry = (a as Record<string, { ip?: string } | undefined>)[family];
    if (entry?.ip) out.push(entry.ip);
  }
  return out;
}

const N = 'settings.modals.networkInterface.';

export const NetworkInterfaceDialog = forwardRef<DialogHandle>(function NetworkInterfaceDialog(_, ref) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [family, setFamily] = useState<Family>('V4');
  const nics = useQuery({
    queryKey: ['getNetworkInterfacesInfo'],
    queryFn: getNetworkInterfacesInfo,
    enabled: open,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  useImperativeHandle(ref, () => ({ open: () => setOpen(true), close: () => setOpen(false) }));
  useRegisterDialog('network-interface-viewer', open, () => setOpen(true));

  const copy = async (text: string) => {
    try {
      await writeClipboardText(text);
      pushNotice.success('shared.feedback.notifications.common.copySuccess');
    } catch (e) {
      pushNotice.error(e);
    }
  };

  const value = (label: string, text: string) => (
    <Box key={label + text} sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 0.75 }}>
      <Typography sx={{ fontSize: 13, width: 110, flexShrink: 0, color: 'text.secondary' }}>{label}</Typography>
      <Box
        sx={{
          flex: 1,
          minWidth: 0,
          display: 'flex',
          alignItems: 'center',
          borderRadius: 2,
          px: 1,
          bgcolor: 'action.hover',
        }}
      >
        <Typography sx={{ flex: 1, minWidth: 0, fontSize: 13, overflowWrap: 'anywhere', userSelect: 'text' }}>{text}</Typography>
        <IconButton size="small" onClick={() => void copy(text)} aria-label={label}>
          <ContentCopyRounded sx={{ fontSize: 16 }} />
        </IconButton>
      </Box>
    </Box>
  );

  const list = nics.data ?? [];
  return (
    <DialogFrame
      open={open}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          {t(N + 'title')}
          <Button variant="contained" size="small" onClick={() => setFamily((f) => (f === 'V4' ? 'V6' : 'V4'))}>
            {t(family === 'V4' ? N + 'ipv6' : N + 'ipv4')}
          </Button>
        </Box>
      }
      contentSx={{ width: 450 }}
      disableOk
      cancelBtn={t('shared.actions.close')}
      onClose={() => setOpen(false)}
      onCancel={() => setOpen(false)}
    >
      <Box data-settings-dialog="network-interface-viewer" data-setting-target="network-interface-viewer">
        {nics.isPending && nics.data === undefined ? (
          <Box sx={{ display: 'flex', justifyContent: 'center', py: 3 }}>
            <CircularProgress size={24} />
          </Box>
        ) : list.length === 0 ? (
          <EmptyState />
        ) : (
          list.map((nic) => (
            <Box key={nic.name} sx={{ mb: 2 }} data-testid="network-interface">
              <Typography sx={{ fontWeight: 700, mb: 1 }}>{nic.name}</Typography>
              {addressesOf(nic, family).map((ip) => value(t(N + 'ipAddress'), ip))}
              {value(t(N + 'macAddress'), nic.mac_addr ?? '')}
            </Box>
          ))
        )}
      </Box>
    </DialogFrame>
  );
});
