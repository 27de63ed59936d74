import DeleteRounded from '@mui/icons-material/DeleteRounded';
import ExpandLessRounded from '@mui/icons-material/ExpandLessRounded';
import ExpandMoreRounded from '@mui/icons-material/ExpandMoreRounded';
import {
  Box,
  Button,
  Collapse,
  Divider,
  IconButton,
  List,
  ListItem,
  ListItemButton,
  ListItemText,
  MenuItem,
  Select,
  TextField,
  Typography,
} from '@mui/material';
import { forwardRef, type ReactNode, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { useProxiesData } from '../../providers/app-data';
import { useRuruv } from '../../providers/core-hooks';
import { probeListener } from '../../services/cmds';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { type DialogHandle, useDialogFrame } from './frame';
import {
  emptyTunnelForm,
  firstResolvingMember,
  groupMembers,
  sameBinding,
  tunnelFromForm,
  type TunnelForm,
  type TunnelItem,
  tunnelsFrom,
} from './ports-logic';

const TUNNELS = 'settings.sections.ruruv.form.fields.tunnels';
const PROTOCOLS = [
  ['tcp', 'tcp'],
  ['udp', 'udp'],
  ['tcp+udp', 'tcpUdp'],
] as const;

export const TunnelsDialog = forwardRef<DialogHandle>(function TunnelsDialog(_, ref) {
  const t = useT();
  const tTunnels = useT(TUNNELS);
  const { ruruv, patchRuruv } = useRuruv();
  const { proxyView } = useProxiesData();
  const [list, setList] = useState<TunnelItem[]>([]);
  const [form, setForm] = useState<TunnelForm>(emptyTunnelForm);
  const [expanded, setExpanded] = useState(true);
  const [saving, setSaving] = useState(false);

  const onOpen = () => {
    const stored = tunnelsFrom(ruruv as Record<string, unknown> | undefined);
    setList(stored);
    setForm(emptyTunnelForm());
    setExpanded(stored.length === 0);
  };
  const dialog = useDialogFrame('tunnels-viewer', ref, onOpen);
  const set = <F extends keyof TunnelForm>(k: F, v: TunnelForm[F]) => setForm((f) => ({ ...f, [k]: v }));

  const add = async () => {
    const entry = tunnelFromForm(form, proxyView);
    if ('error' in entry) {
      pushNotice.error(entry.error);
      return;
    }
    try {
      const outcome = await probeListener(entry.address, entry.network);
      if (outcome.status === 'conflict') {
        pushNotice.error('settings.modals.ruruvPort.messages.portInUse', { port: outcome.port });
        return;
      }
      if (outcome.status !== 'available') {
        pushNotice.error(outcome.message);
        return;
      }
    } catch (e) {
      pushNotice.error(e);
      return;
    }
    setList((l) => [...l, entry]);
    setForm((f) => ({ ...emptyTunnelForm(), group: f.group, node: f.node }));
  };

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      await patchRuruv({ tunnels: list });
      pushNotice.success('shared.feedback.notifications.common.saveSuccess');
      dialog.close();
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setSaving(false);
    }
  };

  const members = groupMembers(proxyView, form.group);
  const nodeIndex = form.node ? members.findIndex((m) => sameBinding(m.binding, form.node)) : -1;

  const field = (key: string, control: ReactNode, optional = false) => (
    <Box data-setting-target={TUNNELS + '.' + key} sx={{ display: 'flex', alignItems: 'center', gap: 1, py: 0.75 }}>
      <Typography sx={{ fontSize: 14, flex: 1 }}>
        {tTunnels(key)}
        {optional && (
          <Box component="span" sx={{ fontSize: 12, color: 'text.secondary' }}>
            {' '}
            ({tTunnels('optional')})
          </Box>
        )}
      </Typography>
      {control}
    </Box>
  );
  const text = (key: 'localAddr' | 'localPort' | 'targetAddr' | 'targetPort', placeholder: string, numeric = false) =>
    field(
      key,
      <TextField
        size="small"
        autoComplete="off"
        value={form[key]}
        placeholder={placeholder}
        onChange={(e) => set(key, e.target.value)}
        sx={{ width: 200, input: { py: '6px' } }}
        slotProps={{ htmlInput: { inputMode: numeric ? 'numeric' : undefined, 'aria-label': tTunnels(key) } }}
      />,
    );

  const describe = (item: TunnelItem) => {
    if (typeof item === 'string') return { primary: item, secondary: '' };
    const network = Array.isArray(item.network) ? item.network.join(', ') : '';
    return { primary: `${item.address} → ${item.target}`, secondary: `${network} · ${item.proxy ?? tTunnels('default')}` };
  };

  return (
    <DialogFrame
      {...dialog.frame}
      title={tTunnels('title')}
      contentSx={{ width: 450 }}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      loading={saving}
      onOk={() => void save()}
    >
      <Box data-settings-dialog="tunnels-viewer">
        {list.length > 0 && (
          <>
            <Typography data-setting-target={TUNNELS + '.existing'} sx={{ fontSize: 14, color: 'text.secondary', mb: 0.5 }}>
              {tTunnels('existing')}
            </Typography>
            <List dense disablePadding>
              {list.map((item, i) => {
                const d = describe(item);
                return (
                  <ListItem
                    key={i}
                    data-testid="tunnel-entry"
                    disableGutters
                    secondaryAction={
                      <IconButton
                        color="error"
                        size="small"
                        aria-label={tTunnels('actions.delete')}
                        onClick={() => setList((l) => l.filter((_, j) => j !== i))}
                      >
                        <DeleteRounded fontSize="small" />
                      </IconButton>
                    }
                  >
                    <ListItemText primary={d.primary} secondary={d.secondary} />
                  </ListItem>
                );
              })}
            </List>
            <Divider sx={{ my: 1 }} />
          </>
        )}
        <ListItemButton data-setting-target="tunnels-expand" onClick={() => setExpanded((x) => !x)} sx={{ px: 0.5 }}>
          <ListItemText primary={tTunnels('addNew')} />
          {expanded ? <ExpandLessRounded /> : <ExpandMoreRounded />}
        </ListItemButton>
        <Collapse in={expanded}>
          <Box sx={{ px: 0.5 }}>
            {field(
              'protocols',
              <Select
                size="small"
                value={form.protocol}
                onChange={(e) => set('protocol', e.target.value as TunnelForm['protocol'])}
                sx={{ width: 200, '> div': { py: '6px' } }}
              >
                {PROTOCOLS.map(([v, k]) => (
                  <MenuItem key={v} value={v}>
                    {tTunnels('options.' + k)}
                  </MenuItem>
                ))}
              </Select>,
            )}
            {text('localAddr', '127.0.0.1')}
            {text('localPort', '6553', true)}
            {text('targetAddr', '8.8.8.8')}
            {text('targetPort', '53', true)}
            {field(
              'proxyGroup',
              <Select
                size="small"
                displayEmpty
                value={form.group}
                onChange={(e) => {
                  const group = String(e.target.value);
                  setForm((f) => ({ ...f, group, node: group ? firstResolvingMember(proxyView, group) : null }));
                }}
                sx={{ width: 200, '> div': { py: '6px' } }}
              >
                <MenuItem value="">{tTunnels('default')}</MenuItem>
                {(proxyView?.groups ?? []).map((g) => (
                  <MenuItem key={g.name} value={g.name}>
                    {g.name}
                  </MenuItem>
                ))}
              </Select>,
              true,
            )}
            {field(
              'proxyNode',
              <Select
                size="small"
                displayEmpty
                disabled={!form.group}
                value={nodeIndex < 0 ? '' : String(nodeIndex)}
                onChange={(e) => {
                  const v = String(e.target.value);
                  set('node', v === '' ? null : (members[Number(v)]?.binding ?? null));
                }}
                sx={{ width: 200, '> div': { py: '6px' } }}
              >
                <MenuItem value="">{tTunnels('default')}</MenuItem>
                {members.map((m, i) => (
                  <MenuItem key={i} value={String(i)} disabled={!m.binding}>
                    {m.name}
                  </MenuItem>
                ))}
              </Select>,
              true,
            )}
            <Box sx={{ display: 'flex', justifyContent: 'flex-end', pt: 1 }}>
              <Button
                variant="contained"
                color="success"
                data-setting-target={TUNNELS + '.actions.add'}
                onClick={() => void add()}
              >
                {tTunnels('actions.add')}
              </Button>
            </Box>
          </Box>
        </Collapse>
      </Box>
    </DialogFrame>
  );
});
