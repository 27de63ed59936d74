import ShuffleRounded from '@mui/icons-material/ShuffleRounded';
import { Box, IconButton, List, ListItem, Switch, TextField, Tooltip, Typography } from '@mui/material';
import { forwardRef, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { useRuruvInfo } from '../../providers/core-hooks';
import { usePelmar } from '../../providers/settings';
import { type ProxyPortSettings, saveProxyPorts } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { type DialogHandle, useDialogFrame } from './frame';
import { checkPorts, type Listener, portFieldValue, portsFormFrom, randomPort } from './ports-logic';
import { isMacInterface } from './system-proxy-logic';
import { useCurrentMixedPort } from './system-hooks';

const PORTS = 'settings.modals.ruruvPort';

export const PortsDialog = forwardRef<DialogHandle>(function PortsDialog(_, ref) {
  const t = useT();
  const tPorts = useT(PORTS);
  const { settings } = usePelmar();
  const { ruruvInfo } = useRuruvInfo();
  const current = useCurrentMixedPort();
  const [form, setForm] = useState<ProxyPortSettings>(() => portsFormFrom(settings, ruruvInfo));
  const [saving, setSaving] = useState(false);
  const running = useRef(false);

  const onOpen = () => {
    setForm(portsFormFrom(settings, ruruvInfo));
  };
  const dialog = useDialogFrame('ruruv-port-viewer', ref, onOpen);

  const save = async () => {
    if (running.current) return;
    const refusal = checkPorts(form);
    if (refusal) {
      pushNotice.error(refusal);
      return;
    }
    running.current = true;
    setSaving(true);
    try {
      const { value } = await runMutation(() => saveProxyPorts(form), { id: 'save-proxy-ports', errorNotice: false });
      if (value?.status === 'conflict') {
        pushNotice.error(PORTS + '.messages.portInUse', { port: value.port });
        return;
      }
      dialog.close();
      pushNotice.success(PORTS + '.messages.saved');
    } catch (e) {
      pushNotice.error(PORTS + '.messages.saveFailed', e);
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  const mac = isMacInterface();
  const listeners: Listener[] = mac ? ['socks', 'http', 'redir'] : ['socks', 'http'];

  const row = (
    key: 'mixed' | Listener,
    port: number,
    enabled: boolean,
    setPort: (p: number) => void,
    setEnabled?: (on: boolean) => void,
  ) => (
    <ListItem key={key} data-setting-target={PORTS + '.fields.' + key} sx={{ px: 0.5, py: 0.75, gap: 1 }}>
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography sx={{ fontSize: 12 }}>{tPorts('fields.' + key)}</Typography>
        {key === 'mixed' && current !== form.mixedPort && (
          <Typography sx={{ fontSize: 12, color: 'text.secondary' }}>
            {tPorts('messages.currentPort', { port: current })}
          </Typography>
        )}
      </Box>
      <TextField
        size="small"
        autoComplete="off"
        disabled={!enabled}
        value={port === 0 ? '' : String(port)}
        onChange={(e) => setPort(portFieldValue(e.target.value))}
        sx={{ width: 80, input: { py: '5px', fontSize: 14 } }}
        slotProps={{ htmlInput: { inputMode: 'numeric', 'aria-label': tPorts('fields.' + key) } }}
      />
      <Tooltip title={tPorts('actions.random')}>
        <span>
          <IconButton
            size="small"
            disabled={!enabled}
            data-setting-target={key === 'mixed' ? 'port-random' : undefined}
            aria-label={tPorts('actions.random')}
            onClick={() => setPort(randomPort())}
          >
            <ShuffleRounded fontSize="small" />
          </IconButton>
        </span>
      </Tooltip>
      <Switch
        size="small"
        checked={enabled}
        disabled={!setEnabled}
        sx={setEnabled ? undefined : { opacity: 0.7 }}
        onChange={(_e, c) => setEnabled?.(c)}
        slotProps={{ input: { 'aria-label': tPorts('fields.' + key) } }}
      />
    </ListItem>
  );

  return (
    <DialogFrame
      {...dialog.frame}
      title={tPorts('title')}
      contentSx={{ width: 400 }}
      okBtn={saving ? t('shared.actions.saving') : t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      loading={saving}
      onOk={() => void save()}
    >
      <List data-settings-dialog="ruruv-port-viewer">
        {row('mixed', form.mixedPort, true, (p) => setForm((f) => ({ ...f, mixedPort: p })))}
        {listeners.map((l) =>
          row(
            l,
            form[l].port,
            form[l].enabled,
            (p) => setForm((f) => ({ ...f, [l]: { ...f[l], port: p } })),
            (on) => setForm((f) => ({ ...f, [l]: { ...f[l], enabled: on } })),
          ),
        )}
      </List>
    </DialogFrame>
  );
});
