import SettingsRounded from '@mui/icons-material/SettingsRounded';
import LanRounded from '@mui/icons-material/LanRounded';
import { Box, Button, MenuItem, Select, TextField, Typography, useMediaQuery } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { HintIcon } from '../../components/base/HintIcon';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { useProfiles } from '../../providers/profiles';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { useRuruv } from '../../providers/core-hooks';
import { invokeUwpTool, setDnsOverride, updateGeo } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { setLogSettings } from '../../streams/logs';
import { ControllerDialog } from './ControllerDialog';
import { CorsDialog } from './CorsDialog';
import { CoreVariantDialog } from './CoreVariantDialog';
import { NetworkInterfaceDialog } from './NetworkInterfaceDialog';
import { DnsDialog } from './DnsDialog';
import { dnsOverrideOn } from './dns-logic';
import { type DialogHandle, GuardedControl, type SectionErrorHandler, SettingRow, SettingSection } from './frame';
import { PortsDialog } from './PortsDialog';
import { useCurrentMixedPort } from './system-hooks';
import { TunnelsDialog } from './TunnelsDialog';
import { WebUiDialog } from './WebUiDialog';
import { isWindowsInterface } from './system-proxy-logic';

const CORE_FIELDS = 'settings.sections.ruruv.form.fields';
const LEVELS = ['debug', 'info', 'warning', 'error', 'silent'] as const;
const LEVEL_TEXT: Record<(typeof LEVELS)[number], string> = {
  debug: 'debug',
  info: 'info',
  warning: 'warn',
  error: 'error',
  silent: 'silent',
};

interface Confirmation {
  profileUid: string;
  source: string;
}

export function CoreSection({ onError }: { onError: SectionErrorHandler }) {
  const t = useT();
  const tCoreTips = useT('settings.sections.ruruv.form.tooltips');
  const tCoreFields = useT(CORE_FIELDS);
  const client = useQueryClient();
  const { ruruv, version, mutateRuruv, patchRuruv } = useRuruv();
  const { settings } = usePelmar();
  const { profiles } = useProfiles();
  const mixedPort = useCurrentMixedPort();
  const narrow = useMediaQuery('(max-width: 600px)');

  const webUi = useRef<DialogHandle>(null);
  const ports = useRef<DialogHandle>(null);
  const controller = useRef<DialogHandle>(null);
  const core = useRef<DialogHandle>(null);
  const nics = useRef<DialogHandle>(null);
  const dns = useRef<DialogHandle>(null);
  const cors = useRef<DialogHandle>(null);
  const tunnels = useRef<DialogHandle>(null);

  const [dnsBusy, setDnsBusy] = useState(false);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const busy = useRef(false);

  const currentUid = profiles?.current && profiles.items?.some((i) => i.uid === profiles.current) ? profiles.current : null;
  const dnsOn = dnsOverrideOn(settings, currentUid);

  const rt = (ruruv ?? {}) as Record<string, unknown>;
  const shownLevel = rt['log-level'] === 'warn' ? 'warning' : String(rt['log-level'] ?? 'info');

  // The switch shows at once; the guard stores it and a refusal shows the stored value again.
  const guarded = (key: string, value: unknown, child: React.ReactElement, before?: (v: unknown) => void) => (
    <GuardedControl
      value={value}
      valueProps={typeof value === 'boolean' ? 'checked' : 'value'}
      onFormat={
        typeof value === 'boolean' ? (_e, checked) => Boolean(checked) : (e) => (e as { target: { value: unknown } }).target.value
      }
      onChange={(v) => void mutateRuruv({ ...rt, [key]: v }, false)}
      onGuard={async (v) => {
        before?.(v);
        await patchRuruv({ [key]: v });
      }}
      onCatch={onError}
    >
      {child}
    </GuardedControl>
  );

  const changeDnsOverride = async (enabled: boolean, confirmation: string | null, uid = currentUid) => {
    if (busy.current || !uid) return;
    busy.current = true;
    setDnsBusy(true);
    try {
      const { value } = await runMutation(() => setDnsOverride(uid, enabled, confirmation), {
        id: 'set-dns-override',
        errorNotice: false,
      });
      if (value?.status === 'confirmation_required') setConfirm({ profileUid: uid, source: value.source });
      else setConfirm(null);
      await Promise.all([
        client.refetchQueries({ queryKey: SETTINGS_KEY }),
        client.refetchQueries({ queryKey: ['getRuntimeConfig'] }),
      ]);
    } catch (e) {
      pushNotice.error(e);
    } finally {
      busy.current = false;
      setDnsBusy(false);
    }
  };

  const geo = async () => {
    try {
      await runMutation(() => updateGeo(), { id: 'update-geo', errorNotice: false });
      pushNotice.success('settings.sections.ruruv.messages.geoDataUpdated');
    } catch (e) {
      pushNotice.error(e);
    }
  };

  const settingsIcon = (title: string, onClick: () => void, icon = <SettingsRounded fontSize="inherit" />) => (
    <HintIcon
      title={title}
      icon={icon}
      sx={{ ml: 0.5 }}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    />
  );

  return (
    <SettingSection title={t('settings.sections.ruruv.title')}>
      <WebUiDialog ref={webUi} />
      <PortsDialog ref={ports} />
      <ControllerDialog ref={controller} />
      <CoreVariantDialog ref={core} />
      <NetworkInterfaceDialog ref={nics} />
      <DnsDialog ref={dns} />
      <DialogFrame
        open={confirm !== null}
        title={t('settings.modals.dnsOverride.title')}
        contentSx={{ width: narrow ? 320 : 420 }}
        disableFooter
        onClose={() => !dnsBusy && setConfirm(null)}
      >
        <Typography sx={{ fontSize: 14, mb: 2 }}>{t('settings.modals.dnsOverride.message')}</Typography>
        <Box sx={{ display: 'flex', justifyContent: 'flex-end', gap: 1 }}>
          <Button variant="outlined" disabled={dnsBusy} onClick={() => setConfirm(null)}>
            {t('settings.modals.dnsOverride.keepDisabled')}
          </Button>
          <Button
            variant="contained"
            loading={dnsBusy}
            onClick={() => confirm && void changeDnsOverride(true, confirm.source, confirm.profileUid)}
          >
            {t('settings.modals.dnsOverride.enableAnyway')}
          </Button>
        </Box>
      </DialogFrame>
      <CorsDialog ref={cors} />
      <TunnelsDialog ref={tunnels} />

      <SettingRow
        label={tCoreFields('allowLan')}
        target={CORE_FIELDS + '.allowLan'}
        extra={settingsIcon(tCoreTips('networkInterface'), () => nics.current?.open(), <LanRounded fontSize="inherit" />)}
      >
        {guarded('allow-lan', Boolean(rt['allow-lan'] ?? false), <ToggleSwitch />)}
      </SettingRow>
      <SettingRow
        label={tCoreFields('dnsOverwrite')}
        target={CORE_FIELDS + '.dnsOverwrite'}
        extra={
          <>
            {settingsIcon(tCoreTips('dnsSettings'), () => dns.current?.open())}
            <HintIcon title={tCoreTips('dnsOverwrite')} />
          </>
        }
      >
        <ToggleSwitch
          checked={dnsOn}
          disabled={!currentUid || dnsBusy || confirm !== null}
          onChange={(_e, checked) => void changeDnsOverride(checked, null)}
        />
      </SettingRow>
      <SettingRow label={tCoreFields('ipv6')} target={CORE_FIELDS + '.ipv6'}>
        {guarded('ipv6', Boolean(rt.ipv6 ?? false), <ToggleSwitch />)}
      </SettingRow>
      <SettingRow
        label={tCoreFields('unifiedDelay')}
        target={CORE_FIELDS + '.unifiedDelay'}
        extra={<HintIcon title={tCoreTips('unifiedDelay')} sx={{ ml: 0.5 }} />}
      >
        {guarded('unified-delay', Boolean(rt['unified-delay'] ?? false), <ToggleSwitch />)}
      </SettingRow>
      <SettingRow
        label={tCoreFields('logLevel')}
        target={CORE_FIELDS + '.logLevel'}
        extra={<HintIcon title={tCoreTips('logLevel')} sx={{ ml: 0.5 }} />}
      >
        {guarded(
          'log-level',
          shownLevel,
          <Select size="small" sx={{ width: 100, '> div': { py: '7.5px' } }}>
            {LEVELS.map((l) => (
              <MenuItem key={l} value={l}>
                {t(`settings.sections.ruruv.form.options.logLevel.${LEVEL_TEXT[l]}`)}
              </MenuItem>
            ))}
          </Select>,
          (v) => setLogSettings({ logLevel: String(v).toUpperCase() }),
        )}
      </SettingRow>
      <SettingRow label={tCoreFields('portConfig')} target={CORE_FIELDS + '.portConfig'}>
        <TextField
          size="small"
          autoComplete="off"
          value={mixedPort}
          sx={{ width: 100, input: { py: '7.5px', cursor: 'pointer' } }}
          onClick={(e) => {
            ports.current?.open();
            (e.target as HTMLElement).blur();
          }}
          slotProps={{ htmlInput: { readOnly: true, 'aria-label': tCoreFields('portConfig') } }}
        />
      </SettingRow>
      <SettingRow
        label={tCoreFields('external')}
        target={CORE_FIELDS + '.external'}
        onClick={() => controller.current?.open()}
        extra={settingsIcon(tCoreTips('externalCors'), () => cors.current?.open())}
      />
      <SettingRow label={tCoreFields('webUI')} target={CORE_FIELDS + '.webUI'} onClick={() => webUi.current?.open()} />
      <SettingRow
        label={tCoreFields('ruruvCore')}
        target={CORE_FIELDS + '.ruruvCore'}
        extra={settingsIcon(tCoreFields('ruruvCore'), () => core.current?.open())}
      >
        <Typography sx={{ py: '7px', pr: 1 }}>{version}</Typography>
      </SettingRow>
      {isWindowsInterface() && (
        <SettingRow
          label={tCoreFields('openUwpTool')}
          target={CORE_FIELDS + '.openUwpTool'}
          onClick={invokeUwpTool}
          extra={<HintIcon title={tCoreTips('openUwpTool')} sx={{ ml: 0.5 }} />}
        />
      )}
      <SettingRow label={tCoreFields('updateGeoData')} target={CORE_FIELDS + '.updateGeoData'} onClick={geo} />
      <SettingRow
        label={tCoreFields('tunnels.title')}
        target={CORE_FIELDS + '.tunnels.title'}
        onClick={() => tunnels.current?.open()}
      />
    </SettingSection>
  );
}
