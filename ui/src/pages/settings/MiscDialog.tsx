// Logging, updates, columns and delay tests, edited on a copy taken when the dialog opens
// and stored in one patch on Save.
import { List, MenuItem, Select, TextField } from '@mui/material';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { HintIcon } from '../../components/base/HintIcon';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { usePelmar } from '../../providers/settings';
import { type IPelmar } from '../../services/cmds';
import { useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { atLeastOneMinute, latencyTimeout, latencyTimeoutOrDefault, layoutColumn, logMaxCount, logMaxSize } from './app-logic';
import { DialogRow, type DialogHandle, unitAdornment, useDialogFrame } from './frame';

const MISC = 'settings.modals.misc';
interface MiscCopy {
  app_log_level: string;
  app_log_max_size: number;
  app_log_max_count: number;
  auto_close_connection: boolean;
  auto_check_update: boolean;
  enable_builtin_enhanced: boolean;
  proxy_layout_column: number;
  auto_log_clean: number;
  enable_auto_delay_detection: boolean;
  auto_delay_detection_interval_minutes: number;
  default_latency_test: string;
  default_latency_timeout: number | undefined;
}

function miscFrom(s: IPelmar | undefined): MiscCopy {
  const v = <T,>(k: keyof IPelmar, d: T) => ((s?.[k] as T | undefined | null) ?? d) as T;
  return {
    app_log_level: v('app_log_level', 'warn'),
    app_log_max_size: v('app_log_max_size', 128),
    app_log_max_count: v('app_log_max_count', 8),
    auto_close_connection: v('auto_close_connection', true),
    auto_check_update: v('auto_check_update', true),
    enable_builtin_enhanced: v('enable_builtin_enhanced', true),
    proxy_layout_column: layoutColumn(s?.proxy_layout_column as number | undefined),
    auto_log_clean: v('auto_log_clean', 0),
    enable_auto_delay_detection: v('enable_auto_delay_detection', false),
    auto_delay_detection_interval_minutes: v('auto_delay_detection_interval_minutes', 5),
    default_latency_test: v('default_latency_test', ''),
    default_latency_timeout: latencyTimeoutOrDefault(s?.default_latency_timeout as number | undefined),
  };
}

export const MiscDialog = forwardRef<DialogHandle>(function MiscDialog(_, ref) {
  const t = useT();
  const tMisc = useT(MISC);
  const { settings, patch } = usePelmar();
  const [c, setC] = useState<MiscCopy>(() => miscFrom(undefined));
  const dialog = useDialogFrame('misc-viewer', ref, () => setC(miscFrom(settings)));
  const set = <K extends keyof MiscCopy>(k: K, v: MiscCopy[K]) => setC((o) => ({ ...o, [k]: v }));
  const save = useLockFn(async () => {
    try {
      await patch({ ...c } as Partial<IPelmar>);
      dialog.close();
    } catch (e) {
      pushNotice.error(e);
    }
  });
  const toggle = (k: keyof MiscCopy, name: string, hint?: string) => (
    <DialogRow
      label={tMisc(`fields.${name}`)}
      target={`${MISC}.fields.${name}`}
      extra={hint && <HintIcon title={t(hint)} sx={{ ml: 0.5 }} />}
    >
      <ToggleSwitch edge="end" checked={Boolean(c[k])} onChange={(_e, on) => set(k, on as never)} />
    </DialogRow>
  );
  return (
    <DialogFrame
      {...dialog.frame}
      title={tMisc('title')}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 450 }}
      onOk={() => void save()}
    >
      <List data-settings-dialog="misc-viewer">
        <DialogRow label={tMisc('fields.appLogLevel')} target={`${MISC}.fields.appLogLevel`}>
          <Select
            size="small"
            sx={{ width: 100, '> div': { py: '7.5px' } }}
            value={c.app_log_level}
            onChange={(e) => set('app_log_level', e.target.value)}
          >
            {['trace', 'debug', 'info', 'warn', 'error', 'silent'].map((l) => (
              <MenuItem key={l} value={l}>
                {tMisc(`options.logLevel.${l}`)}
              </MenuItem>
            ))}
          </Select>
        </DialogRow>
        <DialogRow label={tMisc('fields.appLogMaxSize')} target={`${MISC}.fields.appLogMaxSize`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 140 }}
            value={c.app_log_max_size}
            onChange={(e) => set('app_log_max_size', logMaxSize(e.target.value))}
            slotProps={unitAdornment(tMisc('units.kb'))}
          />
        </DialogRow>
        <DialogRow label={tMisc('fields.appLogMaxCount')} target={`${MISC}.fields.appLogMaxCount`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 140 }}
            value={c.app_log_max_count}
            onChange={(e) => set('app_log_max_count', logMaxCount(e.target.value))}
            slotProps={unitAdornment(tMisc('units.files'))}
          />
        </DialogRow>
        {toggle('auto_close_connection', 'autoCloseConnections', `${MISC}.tooltips.autoCloseConnections`)}
        {toggle('auto_check_update', 'autoCheckUpdate')}
        {toggle('enable_builtin_enhanced', 'enableBuiltinEnhanced', `${MISC}.tooltips.enableBuiltinEnhanced`)}
        <DialogRow label={tMisc('fields.proxyLayoutColumns')} target={`${MISC}.fields.proxyLayoutColumns`}>
          <Select
            size="small"
            sx={{ width: 160, '> div': { py: '7.5px' } }}
            value={c.proxy_layout_column}
            onChange={(e) => set('proxy_layout_column', Number(e.target.value))}
          >
            <MenuItem value={6}>{tMisc('options.autoColumns')}</MenuItem>
            {[1, 2, 3, 4, 5].map((n) => (
              <MenuItem key={n} value={n}>
                {n}
              </MenuItem>
            ))}
          </Select>
        </DialogRow>
        <DialogRow label={tMisc('fields.autoLogClean')} target={`${MISC}.fields.autoLogClean`}>
          <Select
            size="small"
            sx={{ width: 160, '> div': { py: '7.5px' } }}
            value={c.auto_log_clean}
            onChange={(e) => set('auto_log_clean', Number(e.target.value))}
          >
            <MenuItem value={0}>{tMisc('options.neverClean')}</MenuItem>
            {[1, 7, 30, 90].map((n, i) => (
              <MenuItem key={n} value={i + 1}>
                {tMisc('options.retainDays', { n })}
              </MenuItem>
            ))}
          </Select>
        </DialogRow>
        {toggle('enable_auto_delay_detection', 'autoDelayDetection', `${MISC}.tooltips.autoDelayDetection`)}
        <DialogRow label={tMisc('fields.autoDelayDetectionInterval')} target={`${MISC}.fields.autoDelayDetectionInterval`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 160 }}
            disabled={!c.enable_auto_delay_detection}
            value={c.auto_delay_detection_interval_minutes}
            onChange={(e) => set('auto_delay_detection_interval_minutes', atLeastOneMinute(e.target.value))}
            slotProps={{
              ...unitAdornment(tMisc('units.mins')),
              htmlInput: { 'aria-label': tMisc('fields.autoDelayDetectionInterval') },
            }}
          />
        </DialogRow>
        <DialogRow
          label={tMisc('fields.defaultLatencyTest')}
          target={`${MISC}.fields.defaultLatencyTest`}
          extra={<HintIcon title={tMisc('tooltips.defaultLatencyTest')} sx={{ ml: 0.5 }} />}
        >
          <TextField
            size="small"
            sx={{ width: 250 }}
            value={c.default_latency_test}
            placeholder="http://cp.cloudflare.com/generate_204"
            onChange={(e) => set('default_latency_test', e.target.value)}
          />
        </DialogRow>
        <DialogRow label={tMisc('fields.defaultLatencyTimeout')} target={`${MISC}.fields.defaultLatencyTimeout`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 250 }}
            placeholder="10000"
            value={c.default_latency_timeout ?? ''}
            onChange={(e) => set('default_latency_timeout', latencyTimeout(e.target.value))}
            slotProps={unitAdornment(tMisc('units.ms'))}
          />
        </DialogRow>
      </List>
    </DialogFrame>
  );
});
