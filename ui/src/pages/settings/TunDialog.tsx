import { Box, Button, ButtonGroup, List, ListItem, ListItemText, TextField, Typography } from '@mui/material';
import { forwardRef, type ReactNode, useState } from 'react';

import { ChipListEditor } from '../../components/base/ChipListEditor';
import { DialogFrame } from '../../components/base/DialogFrame';
import { HintIcon } from '../../components/base/HintIcon';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { useRuruv } from '../../providers/core-hooks';
import { enhanceProfiles } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { type DialogHandle, useDialogFrame } from './frame';
import { isMacInterface } from './system-proxy-logic';
import { routeExcludeInvalid, type TunForm, tunDefaults, tunFormFrom, tunPatch } from './tun-logic';

const TUN_FIELDS = 'settings.modals.tun.fields';
const STACKS = [
  ['System', 'system'],
  ['gVisor', 'gvisor'],
  ['Mixed', 'mixed'],
  ['Mips', 'mips'],
] as const;

export const TunDialog = forwardRef<DialogHandle>(function TunDialog(_, ref) {
  const t = useT();
  const tTunFields = useT(TUN_FIELDS);
  const mac = isMacInterface();
  const { ruruv, mutateRuruv, patchRuruv } = useRuruv();
  const [form, setForm] = useState<TunForm>(() => tunDefaults(mac));
  const [saving, setSaving] = useState(false);
  const onOpen = () => {
    setForm(tunFormFrom(ruruv, mac));
  };
  const dialog = useDialogFrame('tun-viewer', ref, onOpen);
  const set = <K extends keyof TunForm>(k: K, v: TunForm[K]) => setForm((f) => ({ ...f, [k]: v }));
  const invalid = routeExcludeInvalid(form);

  const save = async () => {
    if (saving) return;
    if (invalid) {
      pushNotice.error('settings.modals.tun.messages.invalidCidr');
      return;
    }
    setSaving(true);
    try {
      const tun = tunPatch(form, mac);
      await patchRuruv({ tun });
      await mutateRuruv({ ...(ruruv ?? {}), tun }, false);
      dialog.close();
      pushNotice.success('settings.modals.tun.messages.applied');
      void runMutation(() => enhanceProfiles(), { id: 'enhance-profiles', errorNotice: false }).catch((e) => pushNotice.error(e));
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setSaving(false);
    }
  };

  const reset = async () => {
    const d = tunDefaults(mac);
    setForm(d);
    try {
      const tun = tunPatch(d, mac);
      await patchRuruv({ tun });
      await mutateRuruv({ ...(ruruv ?? {}), tun }, false);
    } catch (e) {
      console.error('[TunDialog] reset failed:', e);
    }
  };

  const row = (key: string, control: ReactNode, extra?: ReactNode) => (
    <ListItem data-setting-target={TUN_FIELDS + '.' + key} sx={{ px: 0.5, py: 0.5, gap: 1 }}>
      <ListItemText
        sx={{ flexShrink: 1, minWidth: 0 }}
        primary={
          <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center' }}>
            {tTunFields(key)}
            {extra}
          </Box>
        }
      />
      {control}
    </ListItem>
  );
  const buttons = (key: 'stack' | 'dnsMode', options: readonly (readonly [string, string])[]) => (
    <ButtonGroup size="small" sx={{ my: '4px', flexShrink: 0 }}>
      {options.map(([label, value]) => {
        const on = key === 'stack' ? form.stack.toLowerCase() === value : form.dnsMode === value;
        return (
          <Button
            key={label}
            variant={on ? 'contained' : 'outlined'}
            onClick={() => set(key, value)}
            sx={{ textTransform: 'none', minWidth: 0, px: 0.75, fontSize: 12 }}
          >
            {label}
          </Button>
        );
      })}
    </ButtonGroup>
  );

  return (
    <DialogFrame
      {...dialog.frame}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 1 }}>
          {t('settings.modals.tun.title')}
          <Button
            variant="outlined"
            size="small"
            onClick={() => void reset()}
            data-setting-target="tun-viewer-reset"
            sx={{ whiteSpace: 'nowrap', flexShrink: 0 }}
          >
            {t('shared.actions.resetToDefault')}
          </Button>
        </Box>
      }
      contentSx={{ width: 450 }}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      loading={saving}
      onOk={() => void save()}
    >
      <List data-settings-dialog="tun-viewer">
        {row('stack', buttons('stack', STACKS))}
        {row(
          'dnsMode',
          buttons('dnsMode', [
            [t('settings.modals.tun.options.dnsMode.auto'), ''],
            [t('settings.modals.tun.options.dnsMode.disabled'), 'disabled'],
            [t('settings.modals.tun.options.dnsMode.native'), 'native'],
            [t('settings.modals.tun.options.dnsMode.hijack'), 'hijack'],
          ]),
          <HintIcon title={t('settings.modals.tun.tooltips.dnsMode')} sx={{ ml: 0.5 }} />,
        )}
        {row(
          'device',
          <TextField
            size="small"
            autoComplete="off"
            sx={{ width: 250 }}
            value={form.device}
            placeholder="Mihomo"
            onChange={(e) => set('device', e.target.value)}
          />,
        )}
        {row('autoRoute', <ToggleSwitch checked={form.autoRoute} onChange={(_, c) => set('autoRoute', c)} />)}
        {row('strictRoute', <ToggleSwitch checked={form.strictRoute} onChange={(_, c) => set('strictRoute', c)} />)}
        {row(
          'autoDetectInterface',
          <ToggleSwitch checked={form.autoDetectInterface} onChange={(_, c) => set('autoDetectInterface', c)} />,
        )}
        {row(
          'dnsHijack',
          <TextField
            size="small"
            autoComplete="off"
            sx={{ width: 250 }}
            value={form.dnsHijack.join(',')}
            placeholder={t('settings.modals.tun.placeholders.dnsHijack')}
            onChange={(e) => set('dnsHijack', e.target.value.split(','))}
          />,
        )}
        {row(
          'mtu',
          <TextField
            size="small"
            type="number"
            autoComplete="off"
            sx={{ width: 250 }}
            value={form.mtu}
            placeholder="1500"
            onChange={(e) => {
              const n = parseInt(e.target.value, 10);
              set('mtu', Number.isNaN(n) ? '' : n);
            }}
          />,
        )}
        <ListItem data-setting-target={TUN_FIELDS + '.routeExcludeAddress'} sx={{ px: 0.5, display: 'block' }}>
          <Typography sx={{ mb: 1 }}>{tTunFields('routeExcludeAddress')}</Typography>
          <ChipListEditor
            value={form.routeExclude}
            onChange={(v) => set('routeExclude', v)}
            disabled={!form.autoRoute}
            error={invalid}
            separator=","
            placeholder="192.168.0.0/16"
            ariaLabel={tTunFields('routeExcludeAddress')}
            helperText={t(invalid ? 'settings.modals.tun.messages.invalidCidr' : 'settings.modals.tun.messages.cidrHint')}
          />
        </ListItem>
      </List>
    </DialogFrame>
  );
});
