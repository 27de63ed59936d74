// The machine's network interfaces and their addresses, to copy.
import ContentCopyRounded from '@mui/icons-material/ContentCopyRounded';
import { Box, Button, CircularProgress, IconButton, Typography } from '@mui/material';
import { useQuery } from '@tanstack/react-query';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { EmptyState } from '../../components/base/EmptyState';
import { getNetworkInterfacesInfo, type NetworkInterfaceView } from '../../services/cmds';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { writeClipboardText } from './clipboard';
import { type DialogHandle, useDialogFrame } from './frame';

type Family = 'V4' | 'V6';

export function addressesOf(nic: NetworkInterfaceView, family: Family): string[] {
  const out: string[] = [];
  for (const a of nic.addr ?? []) {
    const entry = (a as Record<string, { ip?: string } | undefined>)[family];
    if (entry?.ip) out.push(entry.ip);
  }
  return out;
}

const NICS = 'settings.modals.networkInterface';

export const NetworkInterfaceDialog = forwardRef<DialogHandle>(function NetworkInterfaceDialog(_, ref) {
  const t = useT();
  const tNics = useT(NICS);
  const dialog = useDialogFrame('network-interface-viewer', ref);
  const [family, setFamily] = useState<Family>('V4');
  const nics = useQuery({
    queryKey: ['getNetworkInterfacesInfo'],
    queryFn: getNetworkInterfacesInfo,
    enabled: dialog.open,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });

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
      {...dialog.frame}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          {tNics('title')}
          <Button variant="contained" size="small" onClick={() => setFamily((f) => (f === 'V4' ? 'V6' : 'V4'))}>
            {tNics(family === 'V4' ? 'ipv6' : 'ipv4')}
          </Button>
        </Box>
      }
      contentSx={{ width: 450 }}
      disableOk
      cancelBtn={t('shared.actions.close')}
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
              {addressesOf(nic, family).map((ip) => value(tNics('ipAddress'), ip))}
              {value(tNics('macAddress'), nic.mac_addr ?? '')}
            </Box>
          ))
        )}
      </Box>
    </DialogFrame>
  );
});
