// The application's own settings: the basic section (language, theme, tray, start page and
// the entries to the theme, layout, miscellaneous and hotkey dialogs) and the advanced one.
import ContentCopyRounded from '@mui/icons-material/ContentCopyRounded';
import { Box, Button, ButtonGroup, MenuItem, Select, TextField, Typography } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';

import { HintIcon } from '../../components/base/HintIcon';
import { labelKey, routeEntries } from '../../components/layout/routes';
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

const B = 'settings.components.pelmar.basic.';
const A = 'settings.components.pelmar.advanced.';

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
    const picked = await openFileDialog([{ name: t(`${B}filters.shellScript`), extensions: ['sh', 'bat', 'ps1'] }]);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) writeScript(path);
  };

  return (
    <SettingSection title={t(`${B}title`)}>
      <ThemeDialog ref={theme} />
      <LayoutDialog ref={layout} onError={onError} />
      <MiscDialog ref={misc} />
      <HotkeyDialog ref={hotkey} />
      <SettingRow label={t(`${B}fields.language`)} target={`${B}fields.language`}>
        <GuardedControl value={settings?.language ?? 'en'} onFormat={selectFormat} {...guard('language')}>
          <Select
            size="small"
            data-testid="language-select"
            sx={{ minWidth: 110, '> div': { py: '7.5px' } }}
            inputProps={{ 'aria-label': t(`${B}fields.language`) }}
          >
            {supportedLanguages.map((l) => (
              <MenuItem key={l} value={l}>
                {languageNames[l]}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow label={t(`${B}fields.themeMode`)} target={`${B}fields.themeMode`}>
        <GuardedControl value={settings?.theme_mode} onFormat={(v) => v as IPelmar['theme_mode']} {...guard('theme_mode')}>
          <ThemeButtons />
        </GuardedControl>
      </SettingRow>
      <SettingRow label={t(`${B}fields.trayClickEvent`)} target={`${B}fields.trayClickEvent`}>
        <GuardedControl value={settings?.tray_event ?? 'main_window'} onFormat={selectFormat} {...guard('tray_event')}>
          <Select size="small" sx={{ minWidth: 140, '> div': { py: '7.5px' } }}>
            {TRAY.map(([k, v]) => (
              <MenuItem key={v} value={v}>
                {t(`${B}options.tray.${k}`)}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow
        label={t(`${B}fields.copyEnvType`)}
        target={`${B}fields.copyEnvType`}
        extra={
          <HintIcon
            icon={<ContentCopyRounded fontSize="inherit" />}
            aria-label="copy-env"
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
          <Select size="small" sx={{ minWidth: 140, '> div': { py: '7.5px' } }} inputProps={{ 'aria-label': 'env-type' }}>
            {ENV.map(([label, v]) => (
              <MenuItem key={v} value={v}>
                {label}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow label={t(`${B}fields.startPage`)} target={`${B}fields.startPage`}>
        <GuardedControl value={settings?.start_page ?? '/'} onFormat={selectFormat} {...guard('start_page')}>
          <Select size="small" sx={{ minWidth: 140, '> div': { py: '7.5px' } }}>
            {routeEntries.map((r) => (
              <MenuItem key={r.path} value={r.path}>
                {t(labelKey(r))}
              </MenuItem>
            ))}
          </Select>
        </GuardedControl>
      </SettingRow>
      <SettingRow label={t(`${B}fields.startupScript`)} target={`${B}fields.startupScript`}>
        <TextField
          size="small"
          value={script}
          sx={{ width: 230, '& input': { py: '7.5px' } }}
          slotProps={{
            htmlInput: { readOnly: true, 'aria-label': t(`${B}fields.startupScript`) },
            input: {
              endAdornment: (
                <>
                  <Button data-setting-target={`${B}actions.browse`} onClick={() => void browse().catch(onError)}>
                    {t(`${B}actions.browse`)}
                  </Button>
                  {script !== '' && <Button onClick={() => writeScript('')}>{t(`${B}actions.clear`)}</Button>}
                </>
              ),
            },
          }}
        />
      </SettingRow>
      <SettingRow label={t(`${B}fields.themeSetting`)} target={`${B}fields.themeSetting`} onClick={() => theme.current?.open()} />
      <SettingRow
        label={t(`${B}fields.layoutSetting`)}
        target={`${B}fields.layoutSetting`}
        onClick={() => layout.current?.open()}
      />
      <SettingRow label={t(`${B}fields.misc`)} target={`${B}fields.misc`} onClick={() => misc.current?.open()} />
      <SettingRow
        label={t(`${B}fields.hotkeySetting`)}
        target={`${B}fields.hotkeySetting`}
        onClick={() => hotkey.current?.open()}
      />
    </SettingSection>
  );
}

function ThemeButtons({ value, onChange }: { value?: string; onChange?: (v: string) => void }) {
  const t = useT();
  return (
    <ButtonGroup size="small" sx={{ my: '4px' }}>
      {(['light', 'dark', 'system'] as const).map((m) => (
        <Button
          key={m}
          variant={value === m ? 'contained' : 'outlined'}
          onClick={() => onChange?.(m)}
          sx={{ textTransform: 'capitalize' }}
        >
          {t(`${B}options.theme.${m}`)}
        </Button>
      ))}
    </ButtonGroup>
  );
}

export function AppAdvancedSection({ onError }: { onError: SectionErrorHandler }) {
  void onError;
  const t = useT();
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
      else pushNotice.success(`${A}messages.latestVersion`);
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
    <SettingSection title={t(`${A}title`)}>
      <BackupDialog ref={backup} />
      <RuntimeConfigDialog ref={runtime} />
      <LiteModeDialog ref={lite} />
      <UpdateDialog ref={update} />
      <SettingRow
        label={t(`${A}fields.backupSetting`)}
        target={`${A}fields.backupSetting`}
        extra={<HintIcon title={t(`${A}tooltips.backupSetting`)} sx={{ ml: 0.5 }} />}
        onClick={() => backup.current?.open()}
      />
      <SettingRow
        label={t(`${A}fields.runtimeConfig`)}
        target={`${A}fields.runtimeConfig`}
        onClick={() => runtime.current?.open()}
      />
      <SettingRow
        label={t(`${A}fields.openConfDir`)}
        target={`${A}fields.openConfDir`}
        extra={<HintIcon title={t(`${A}tooltips.openConfDir`)} sx={{ ml: 0.5 }} />}
        onClick={openAppDir}
      />
      <SettingRow label={t(`${A}fields.openCoreDir`)} target={`${A}fields.openCoreDir`} onClick={openCoreDir} />
      <SettingRow label={t(`${A}fields.openLogsDir`)} target={`${A}fields.openLogsDir`} onClick={openLogsDir} />
      <SettingRow label={t(`${A}fields.checkUpdates`)} target={`${A}fields.checkUpdates`} onClick={check} />
      <SettingRow
        label={t(`${A}fields.openDevTools`)}
        target={`${A}fields.openDevTools`}
        onClick={quiet(openDevtools, 'open-devtools')}
      />
      <SettingRow
        label={t(`${A}fields.liteModeSettings`)}
        target={`${A}fields.liteModeSettings`}
        extra={<HintIcon title={t(`${A}tooltips.liteMode`)} sx={{ ml: 0.5 }} />}
        onClick={() => lite.current?.open()}
      />
      <SettingRow label={t(`${A}fields.exit`)} target={`${A}fields.exit`} onClick={quiet(exitApp, 'exit-app')} />
      <SettingRow
        label={t(`${A}fields.exportDiagnostics`)}
        target={`${A}fields.exportDiagnostics`}
        extra={
          <HintIcon
            icon={<ContentCopyRounded fontSize="inherit" />}
            aria-label="export-diagnostics"
            onClick={() =>
              void runMutation(exportDiagnosticInfo, { id: 'export-diagnostic-info', errorNotice: false }).then(
                () => pushNotice.success('shared.feedback.notifications.common.copySuccess', 1000),
                () => {},
              )
            }
          />
        }
      />
      <SettingRow label={t(`${A}fields.pelmarVersion`)} target={`${A}fields.pelmarVersion`}>
        <Box sx={{ display: 'flex', alignItems: 'center' }}>
          <Typography sx={{ pr: 1 }}>{version}</Typography>
          <HintIcon
            title={t(`${A}tooltips.copyVersion`)}
            aria-label={t(`${A}tooltips.copyVersion`)}
            icon={<ContentCopyRounded fontSize="inherit" />}
            onClick={() =>
              void invoke<void>('plugin:clipboard-manager|write_text', { text: version }).then(
                () => pushNotice.success(`${A}messages.versionCopied`, 1000),
                (e) => pushNotice.error(e),
              )
            }
          />
        </Box>
      </SettingRow>
    </SettingSection>
  );
}
