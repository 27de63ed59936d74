import {
  Autocomplete,
  Box,
  Button,
  Chip,
  InputAdornment,
  List,
  ListItem,
  ListItemText,
  TextField,
  Typography,
} from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, type ReactNode, useState } from 'react';

import { ChipListEditor } from '../../components/base/ChipListEditor';
import { DialogFrame } from '../../components/base/DialogFrame';
import { HintIcon } from '../../components/base/HintIcon';
import { LabeledFieldset } from '../../components/base/LabeledFieldset';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { useSystemData } from '../../providers/app-data';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { getNetworkInterfacesInfo, getSystemHostname, type IPelmar } from '../../services/cmds';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { type DialogHandle, useDialogFrame } from './frame';
import { bypassChips, bypassSeparator, defaultBypass } from './bypass-logic';
import { useCurrentMixedPort, useOsProxyState, useSystemProxyState } from './system-hooks';
import {
  buildProxyPatch,
  bypassInvalid,
  bypassPlatform,
  checkProxyForm,
  DEFAULT_PAC,
  formFromSettings,
  hostOptions,
  pacUrl,
  type ProxyForm,
} from './system-proxy-logic';
import { TextEditor } from './TextEditor';

const PROXY_FIELDS = 'settings.modals.zuzudodu.fields';

async function readHostOptions(): Promise<string[]> {
  const name = await getSystemHostname().catch(() => undefined);
  try {
    const ifaces = await getNetworkInterfacesInfo();
    const addrs = ifaces.flatMap((i) => i.addr.map((a) => ('V4' in a ? a.V4.ip : a.V6.ip)));
    return hostOptions(name, addrs);
  } catch {
    return hostOptions(name, undefined);
  }
}

export const SystemProxyDialog = forwardRef<DialogHandle>(function SystemProxyDialog(_, ref) {
  const t = useT();
  const tProxyFields = useT(PROXY_FIELDS);
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const { systemProxyAddress } = useSystemData();
  const { indicator, invalidateProxyState } = useSystemProxyState();
  const { serverPort } = useOsProxyState();
  const mixedPort = useCurrentMixedPort();
  const [form, setForm] = useState<ProxyForm>(() => formFromSettings(settings));
  const [options, setOptions] = useState<string[]>(['127.0.0.1', 'localhost']);
  const [editing, setEditing] = useState(false);

  const onOpen = () => {
    setForm(formFromSettings(settings));
    void readHostOptions().then(setOptions);
  };
  const dialog = useDialogFrame('zuzudodu-viewer', ref, onOpen);

  const set = <K extends keyof ProxyForm>(k: K, v: ProxyForm[K]) => setForm((f) => ({ ...f, [k]: v }));
  const enabled = Boolean(settings?.enable_system_proxy ?? false);
  const platform = bypassPlatform();
  const invalid = bypassInvalid(form, platform);

  const save = async () => {
    const refusal = checkProxyForm(form, platform);
    if (refusal) {
      pushNotice.error(`settings.modals.zuzudodu.messages.${refusal}`);
      return;
    }
    dialog.close();
    const stored = client.getQueryData<IPelmar>(SETTINGS_KEY) ?? settings;
    const p = buildProxyPatch(form, stored, mixedPort);
    try {
      if (Object.keys(p).length > 0) {
        client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, ...p }));
        await patch(p);
      }
    } catch (e) {
      console.error('[SystemProxyDialog] saving failed:', e);
      await client.refetchQueries({ queryKey: SETTINGS_KEY }).catch(() => {});
      pushNotice.error(e);
    }
    await invalidateProxyState().catch((e) => console.error('[SystemProxyDialog] rereading the OS proxy failed:', e));
  };

  const row = (key: string, control: ReactNode, extra?: ReactNode) => (
    <ListItem data-setting-target={PROXY_FIELDS + '.' + key} sx={{ px: 0.5, py: 0.5 }}>
      <ListItemText
        primary={
          <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center' }}>
            {tProxyFields(key)}
            {extra}
          </Box>
        }
      />
      {control}
    </ListItem>
  );

  return (
    <DialogFrame
      {...dialog.frame}
      title={t('settings.modals.zuzudodu.title')}
      contentSx={{ width: 450, maxHeight: 565 }}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      onOk={() => void save()}
    >
      <List data-settings-dialog="zuzudodu-viewer">
        <Box data-setting-target="zuzudodu-status" sx={{ mt: 1, mb: 1 }}>
          <LabeledFieldset label={t('settings.modals.zuzudodu.fieldsets.currentStatus')} padding="10px">
            <StatusLine
              label={tProxyFields('enableStatus')}
              value={t(indicator ? 'shared.statuses.enabled' : 'shared.statuses.disabled')}
            />
            {form.pac ? (
              <StatusLine label={tProxyFields('pacUrl')} value={pacUrl(form.host, serverPort)} />
            ) : (
              <StatusLine label={tProxyFields('serverAddr')} value={systemProxyAddress} />
            )}
          </LabeledFieldset>
        </Box>
        {row(
          'proxyHost',
          <Autocomplete
            freeSolo
            size="small"
            sx={{ width: 150 }}
            options={options}
            value={form.host}
            onChange={(_, v) => set('host', v || '127.0.0.1')}
            onInputChange={(_, v) => set('host', v || '127.0.0.1')}
            renderInput={(params) => <TextField {...params} placeholder="127.0.0.1" />}
          />,
        )}
        {row('usePacMode', <ToggleSwitch disabled={!enabled} checked={form.pac} onChange={(_, c) => set('pac', c)} />)}
        {row(
          'proxyGuard',
          <ToggleSwitch disabled={!enabled} checked={form.guard} onChange={(_, c) => set('guard', c)} />,
          <HintIcon title={t('settings.modals.zuzudodu.tooltips.proxyGuard')} sx={{ ml: 0.5 }} />,
        )}
        {row(
          'guardDuration',
          <TextField
            size="small"
            disabled={!enabled}
            sx={{ width: 100 }}
            value={form.duration}
            onChange={(e) => {
              const digits = e.target.value.replace(/\D/g, '');
              set('duration', digits === '' ? 0 : parseInt(digits, 10));
            }}
            slotProps={{ input: { endAdornment: <InputAdornment position="end">s</InputAdornment> } }}
          />,
        )}
        {!form.pac &&
          row(
            'alwaysUseDefaultBypass',
            <ToggleSwitch
              disabled={!enabled}
              checked={form.useDefault}
              onChange={(_, c) =>
                setForm((f) => ({ ...f, useDefault: c, bypass: !c && f.bypass === '' ? defaultBypass(platform) : f.bypass }))
              }
            />,
          )}
        {!form.pac &&
          row(
            'enableBypassCheck',
            <ToggleSwitch disabled={!enabled} checked={form.validate} onChange={(_, c) => set('validate', c)} />,
          )}
        {!form.pac && !form.useDefault && (
          <ListItem data-setting-target={PROXY_FIELDS + '.proxyBypass'} sx={{ px: 0.5, display: 'block' }}>
            <Typography sx={{ mb: 1 }}>{tProxyFields('proxyBypass')}</Typography>
            <ChipListEditor
              value={form.bypass}
              onChange={(v) => set('bypass', v)}
              disabled={!enabled}
              error={invalid}
              separator={bypassSeparator(platform)}
              placeholder="localhost"
              ariaLabel={tProxyFields('proxyBypass')}
              helperText={invalid ? t('settings.modals.zuzudodu.messages.invalidBypass') : undefined}
            />
          </ListItem>
        )}
        {!form.pac && form.useDefault && (
          <ListItem sx={{ px: 0.5, display: 'block' }}>
            <Typography sx={{ mb: 0.5 }}>{tProxyFields('bypass')}</Typography>
            <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5 }}>
              {bypassChips(platform).map((c) => (
                <Chip key={c} label={c} size="small" />
              ))}
            </Box>
          </ListItem>
        )}
        {form.pac &&
          row(
            'pacScriptContent',
            <Button
              variant="outlined"
              size="small"
              onClick={() => setEditing(true)}
              data-setting-target="settings.modals.zuzudodu.actions.editPac"
            >
              {t('settings.modals.zuzudodu.actions.editPac')}
            </Button>,
          )}
      </List>
      <TextEditor
        kind="pac"
        open={editing}
        text={form.pacContent}
        onSave={(text) => {
          set('pacContent', text.trim() === '' ? DEFAULT_PAC : text);
          setEditing(false);
        }}
        onClose={() => setEditing(false)}
      />
    </DialogFrame>
  );
});

function StatusLine({ label, value }: { label: string; value: string }) {
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'baseline', fontSize: 14, wordBreak: 'break-all' }}>
      <Typography component="span" sx={{ fontSize: 14, flexShrink: 0 }}>
        {label}
      </Typography>
      <Typography component="span" sx={{ fontSize: 14, color: 'text.secondary' }}>
        {value}
      </Typography>
    </Box>
  );
}
