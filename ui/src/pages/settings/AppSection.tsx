// The application's own settings: the basic section (language, theme, tray, start page and
// the entries to the theme, layout, miscellaneous and hotkey dialogs) and the advanced one.
import ContentCopyRounded from '@mui/icons-material/ContentCopyRounded';
import { Box, Button, ButtonGroup, MenuItem, Select, TextField, Typography } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';

import { HintIcon } from '../../components/base/HintIcon';
import { labelKey, navEntries } from '../../components/layout/nav-entries';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { invoke } from '../../shell';
import {
  copyRuruvEnv,
  exitApp,
  exportDiagnosticInfo,
  type IPelmar,
  openAppDir,
  openCoreDir,
  openDevtools,
  openFileDialog,
  openLogsDir,
} from '../../services/cmds';
import { languageNames, supportedLanguages } from '../../services/i18n';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { APP_VERSION, useRecordLastCheck, useUpdate } from '../../services/update-check';
import { useT } from '../../services/use-t';
import { HotkeyDialog } from './HotkeyDialog';
import { LayoutDialog } from './LayoutDialog';
import { LiteModeDialog } from './LiteModeDialog';
import { MiscDialog } from './MiscDialog';
import { RuntimeConfigDialog } from './RuntimeConfigDialog';
import { ThemeDialog } from './ThemeDialog';
import { BackupDialog } from './BackupDialog';
import { type DialogHandle, GuardedControl, type SectionErrorHandler, SettingRow, SettingSection } from './frame';
import { UpdateDialog, type UpdateDialogHandle } from '../../components/update/UpdateDialog';

const BASIC = 'settings.components.pelmar.basic';
const ADVANCED = 'settings.components.pelmar.advanced';

// One settings key written at once: the cache first, then the backend, the old value back on failure.
function useGuardedKey(onError: SectionErrorHandler) {
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const put = (k: string, v: unknown) => client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, [k]: v }));
  const guard = (k: string) => ({
    onChange: (v: unknown) => put(k, v),
    onGuard: (v: unknown) => patch({ [k]: v }),
    onCatch: onError,
  });
  return { settings, put, patch, guard };
}

const TRAY = [
  ['mainWindow', 'main_window'],
  ['trayMenu', 'tray_menu'],
  ['systemProxy', 'system_proxy'],
  ['tunMode', 'tun_mode'],
  ['disable', 'disable'],
] as const;
const ENV = [
  ['Bash', 'bash'],
  ['Fish', 'fish'],
  ['Nushell', 'nushell'],
  ['CMD', 'cmd'],
  ['PowerShell', 'powershell'],
] as const;

const selectFormat = (e: unknown) => (e as { target: { value: string } }).target.value;

export function AppBasicSection({ onError }: { onError: SectionErrorHandler }) {
  const t = useT();
  const tBasic = useT(BASIC);
  const { settings, put, patch, guard } = useGuardedKey(onError);
  const theme = useRef<DialogHandle>(null);
  const layout = useRef<DialogHandle>(null);
  const misc = useRef<DialogHandle>(null);
  const hotkey = useRef<DialogHandle>(null);
  const script = settings?.startup_script ?? '';

  const writeScript = (v: string) => {
    put('startup_script', v);
    void patch({ startup_script: v }).catch(() => {});
  };
  const browse = async () => {
    const picked = await openFileDialog([{ name: tBasic('filters.shellScript'), extensions: ['sh', 'bat', 'ps1'] }]);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) writeScript(path);
  };

  return (
    <SettingSection title={tBasic('title')}>
      <ThemeDialog ref={theme} />
      <LayoutDialog ref={layout} onError={onError} />
      <MiscDialog ref={misc} />
      <HotkeyDialog ref={hotkey} />
      <SettingRow label={tBasic('fields.language')} target={`${BASIC}.fields.language`}>
        <GuardedControl value={settings?.language ?? 'en'} onFormat={selectFormat} {...guard('language')}>
          <Select
            size="small"
            data-testid="language-select"
            sx={{ minWidth: 110, '> div': { py: '7.5px' } }}
            inputProps={{ 'aria-label': tBasic('fields.language') }}
          >
            {supportedLanguages.map((l) => (
              <MenuItem key={l} value={l}>
                {languageNames[l]}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow label={tBasic('fields.themeMode')} target={`${BASIC}.fields.themeMode`}>
        <GuardedControl value={settings?.theme_mode} onFormat={(v) => v as IPelmar['theme_mode']} {...guard('theme_mode')}>
          <ThemeButtons />
        </GuardedControl>
      </SettingRow>
      <SettingRow label={tBasic('fields.trayClickEvent')} target={`${BASIC}.fields.trayClickEvent`}>
        <GuardedControl value={settings?.tray_event ?? 'main_window'} onFormat={selectFormat} {...guard('tray_event')}>
          <Select size="small" sx={{ minWidth: 140, '> div': { py: '7.5px' } }}>
            {TRAY.map(([k, v]) => (
              <MenuItem key={v} value={v}>
                {tBasic(`options.tray.${k}`)}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow
        label={tBasic('fields.copyEnvType')}
        target={`${BASIC}.fields.copyEnvType`}
        extra={
          <HintIcon
            icon={<ContentCopyRounded fontSize="inherit" />}
            aria-label={tBasic('fields.copyEnvType')}
            onClick={() =>
              void runMutation(copyRuruvEnv, { id: 'copy-ruruv-env' }).then(
                () => pushNotice.success('shared.feedback.notifications.common.copySuccess', 1000),
                () => {},
              )
            }
          />
        }
      >
        <GuardedControl value={settings?.env_type ?? 'powershell'} onFormat={selectFormat} {...guard('env_type')}>
          <Select
            size="small"
            sx={{ minWidth: 140, '> div': { py: '7.5px' } }}
            inputProps={{ 'aria-label': tBasic('fields.copyEnvType') }}
          >
            {ENV.map(([label, v]) => (
              <MenuItem key={v} value={v}>
                {label}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow label={tBasic('fields.startPage')} target={`${BASIC}.fields.startPage`}>
        <GuardedControl value={settings?.start_page ?? '/'} onFormat={selectFormat} {...guard('start_page')}>
          <Select size="small" sx={{ minWidth: 140, '> div': { py: '7.5px' } }}>
            {navEntries.map((r) => (
              <MenuItem key={r.path} value={r.path}>
                {t(labelKey(r))}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow label={tBasic('fields.startupScript')} target={`${BASIC}.fields.startupScript`}>
        <TextField
          size="small"
          value={script}
          sx={{ width: 230, '& input': { py: '7.5px' } }}
          slotProps={{
            htmlInput: { readOnly: true, 'aria-label': tBasic('fields.startupScript') },
            input: {
              endAdornment: (
                <>
                  <Button data-setting-target={`${BASIC}.actions.browse`} onClick={() => void browse().catch(onError)}>
                    {tBasic('actions.browse')}
                  </Button>
                  {script !== '' && <Button onClick={() => writeScript('')}>{tBasic('actions.clear')}</Button>}
                </>
              ),
            },
          }}
        />
      </SettingRow>
      <SettingRow
        label={tBasic('fields.themeSetting')}
        target={`${BASIC}.fields.themeSetting`}
        onClick={() => theme.current?.open()}
      />
      <SettingRow
        label={tBasic('fields.layoutSetting')}
        target={`${BASIC}.fields.layoutSetting`}
        onClick={() => layout.current?.open()}
      />
      <SettingRow label={tBasic('fields.misc')} target={`${BASIC}.fields.misc`} onClick={() => misc.current?.open()} />
      <SettingRow
        label={tBasic('fields.hotkeySetting')}
        target={`${BASIC}.fields.hotkeySetting`}
        onClick={() => hotkey.current?.open()}
      />
    </SettingSection>
  );
}

function ThemeButtons({ value, onChange }: { value?: string; onChange?: (v: string) => void }) {
  const tBasic = useT(BASIC);
  return (
    <ButtonGroup size="small" sx={{ my: '4px' }}>
      {(['light', 'dark', 'system'] as const).map((m) => (
        <Button
          key={m}
          variant={value === m ? 'contained' : 'outlined'}
          onClick={() => onChange?.(m)}
          sx={{ textTransform: 'capitalize' }}
        >
          {tBasic(`options.theme.${m}`)}
        </Button>
      ))}
    </ButtonGroup>
  );
}

export function AppAdvancedSection({ onError }: { onError: SectionErrorHandler }) {
  void onError;
  const tAdvanced = useT(ADVANCED);
  const backup = useRef<DialogHandle>(null);
  const runtime = useRef<DialogHandle>(null);
  const lite = useRef<DialogHandle>(null);
  const update = useRef<UpdateDialogHandle>(null);
  const { checkNow } = useUpdate(false);
  const record = useRecordLastCheck();
  const [, setTick] = useState(0);

  const check = async () => {
    try {
      const offer = await checkNow();
      record();
      if (offer) update.current?.open();
      else pushNotice.success(`${ADVANCED}.messages.latestVersion`);
    } catch (e) {
      console.error('update check failed:', e);
      pushNotice.warning(e);
    } finally {
      setTick((n) => n + 1);
    }
  };
  const quiet = (fn: () => Promise<unknown>, id: string) => () =>
    void runMutation(fn, { id, errorNotice: false }).catch(() => {});
  const version = `v${APP_VERSION}`;

  return (
    <SettingSection title={tAdvanced('title')}>
      <BackupDialog ref={backup} />
      <RuntimeConfigDialog ref={runtime} />
      <LiteModeDialog ref={lite} />
      <UpdateDialog ref={update} />
      <SettingRow
        label={tAdvanced('fields.backupSetting')}
        target={`${ADVANCED}.fields.backupSetting`}
        extra={<HintIcon title={tAdvanced('tooltips.backupSetting')} sx={{ ml: 0.5 }} />}
        onClick={() => backup.current?.open()}
      />
      <SettingRow
        label={tAdvanced('fields.runtimeConfig')}
        target={`${ADVANCED}.fields.runtimeConfig`}
        onClick={() => runtime.current?.open()}
      />
      <SettingRow
        label={tAdvanced('fields.openConfDir')}
        target={`${ADVANCED}.fields.openConfDir`}
        extra={<HintIcon title={tAdvanced('tooltips.openConfDir')} sx={{ ml: 0.5 }} />}
        onClick={openAppDir}
      />
      <SettingRow label={tAdvanced('fields.openCoreDir')} target={`${ADVANCED}.fields.openCoreDir`} onClick={openCoreDir} />
      <SettingRow label={tAdvanced('fields.openLogsDir')} target={`${ADVANCED}.fields.openLogsDir`} onClick={openLogsDir} />
      <SettingRow label={tAdvanced('fields.checkUpdates')} target={`${ADVANCED}.fields.checkUpdates`} onClick={check} />
      <SettingRow
        label={tAdvanced('fields.openDevTools')}
        target={`${ADVANCED}.fields.openDevTools`}
        onClick={quiet(openDevtools, 'open-devtools')}
      />
      <SettingRow
        label={tAdvanced('fields.liteModeSettings')}
        target={`${ADVANCED}.fields.liteModeSettings`}
        extra={<HintIcon title={tAdvanced('tooltips.liteMode')} sx={{ ml: 0.5 }} />}
        onClick={() => lite.current?.open()}
      />
      <SettingRow label={tAdvanced('fields.exit')} target={`${ADVANCED}.fields.exit`} onClick={quiet(exitApp, 'exit-app')} />
      <SettingRow
        label={tAdvanced('fields.exportDiagnostics')}
        target={`${ADVANCED}.fields.exportDiagnostics`}
        extra={
          <HintIcon
            icon={<ContentCopyRounded fontSize="inherit" />}
            aria-label={tAdvanced('fields.exportDiagnostics')}
            onClick={() =>
              void runMutation(exportDiagnosticInfo, { id: 'export-diagnostic-info', errorNotice: false }).then(
                () => pushNotice.success('shared.feedback.notifications.common.copySuccess', 1000),
                () => {},
              )
            }
          />
        }
      />
      <SettingRow label={tAdvanced('fields.pelmarVersion')} target={`${ADVANCED}.fields.pelmarVersion`}>
        <Box sx={{ display: 'flex', alignItems: 'center' }}>
          <Typography sx={{ pr: 1 }}>{version}</Typography>
          <HintIcon
            title={tAdvanced('tooltips.copyVersion')}
            aria-label={tAdvanced('tooltips.copyVersion')}
            icon={<ContentCopyRounded fontSize="inherit" />}
            onClick={() =>
              void invoke<void>('plugin:clipboard-manager|write_text', { text: version }).then(
                () => pushNotice.success(`${ADVANCED}.messages.versionCopied`, 1000),
                (e) => pushNotice.error(e),
              )
            }
          />
        </Box>
      </SettingRow>
    </SettingSection>
  );
}
