// The dialogs of the application section. The theme, miscellaneous, hotkey and lightweight
// dialogs edit a copy taken when they open and store it in one patch on Save; the layout
// dialog stores each change at once.
import DeleteRounded from '@mui/icons-material/DeleteRounded';
import {
  Box,
  Button,
  Chip,
  IconButton,
  InputAdornment,
  Link,
  List,
  ListItem,
  ListItemText,
  MenuItem,
  Select,
  TextField,
  Typography,
  useTheme,
} from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, type ReactNode, useImperativeHandle, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { HintIcon } from '../../components/base/HintIcon';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import {
  copyIconFile,
  entryLightweightMode,
  getRuntimeYaml,
  type IPelmar,
  type IPelmarTheme,
  openFileDialog,
} from '../../services/cmds';
import { runMutation, useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { useWindow } from '../../theme/window';
import {
  atLeastOneMinute,
  decodeHotkeys,
  encodeHotkeys,
  HOTKEY_FUNCTIONS,
  hoverDelay,
  KeyCapture,
  latencyTimeout,
  latencyTimeoutOrDefault,
  layoutColumn,
  logMaxCount,
  logMaxSize,
  THEME_DEFAULTS,
  type ThemeColorKey,
} from './app-logic';
import { GuardedControl, type SectionErrorHandler, useRegisterDialog } from './frame';

export interface Opener {
  open: () => void;
}

function Row({ label, target, extra, children }: { label: string; target: string; extra?: ReactNode; children?: ReactNode }) {
  return (
    <ListItem data-setting-target={target} sx={{ px: 0.5, py: 0.5 }}>
      <ListItemText
        primary={
          <Box sx={{ display: 'inline-flex', alignItems: 'center' }}>
            {label}
            {extra}
          </Box>
        }
      />
      {children}
    </ListItem>
  );
}

// Open state, registration with the search, and an opener that takes a fresh copy.
function useDialog(id: string, onOpen: () => void, ref: React.ForwardedRef<Opener>) {
  const [open, setOpen] = useState(false);
  const doOpen = () => {
    onOpen();
    setOpen(true);
  };
  useImperativeHandle(ref, () => ({ open: doOpen }));
  useRegisterDialog(id, open, () => !open && doOpen());
  return { open, close: () => setOpen(false) };
}

const TH = 'settings.components.pelmar.theme.';
const COLORS: [ThemeColorKey, string][] = [
  ['primary_color', 'primaryColor'],
  ['secondary_color', 'secondaryColor'],
  ['primary_text', 'primaryText'],
  ['secondary_text', 'secondaryText'],
  ['info_color', 'infoColor'],
  ['warning_color', 'warningColor'],
  ['error_color', 'errorColor'],
  ['success_color', 'successColor'],
];

export const ThemeDialog = forwardRef<Opener>(function ThemeDialog(_, ref) {
  const t = useT();
  const mode = useTheme().palette.mode;
  const { settings, patch } = usePelmar();
  const [copy, setCopy] = useState<IPelmarTheme>({});
  const [css, setCss] = useState<{ open: boolean; text: string }>({ open: false, text: '' });
  const d = useDialog('theme-viewer', () => setCopy({ ...(settings?.theme_setting ?? {}) }), ref);
  const save = useLockFn(async () => {
    try {
      await patch({ theme_setting: copy });
      d.close();
    } catch (e) {
      pushNotice.error(e);
    }
  });
  const field = (key: keyof IPelmarTheme, placeholder?: string) => (
    <TextField
      size="small"
      sx={{ width: 135 }}
      value={copy[key] ?? ''}
      placeholder={placeholder}
      onChange={(e) => setCopy((c) => ({ ...c, [key]: e.target.value }))}
      onKeyDown={(e) => e.key === 'Enter' && void save()}
      slotProps={{ htmlInput: { 'aria-label': key } }}
    />
  );
  return (
    <DialogFrame
      open={d.open}
      title={t(`${TH}title`)}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 400, maxHeight: 505, overflow: 'auto' }}
      onOk={() => void save()}
      onCancel={d.close}
      onClose={d.close}
    >
      <List data-settings-dialog="theme-viewer">
        {COLORS.map(([key, name]) => {
          const fallback = THEME_DEFAULTS[mode][key];
          return (
            <Row key={key} label={t(`${TH}fields.${name}`)} target={`${TH}fields.${name}`}>
              <Box sx={{ width: 24, height: 24, mr: 1, borderRadius: '50%', bgcolor: copy[key] || fallback }} />
              {field(key, fallback)}
            </Row>
          );
        })}
        <Row label={t(`${TH}fields.fontFamily`)} target={`${TH}fields.fontFamily`}>
          {field('font_family')}
        </Row>
        <Row label={t(`${TH}fields.cssInjection`)} target={`${TH}fields.cssInjection`}>
          <Button
            variant="outlined"
            size="small"
            data-setting-target={`${TH}actions.editCss`}
            onClick={() => setCss({ open: true, text: copy.css_injection ?? '' })}
          >
            {t(`${TH}actions.editCss`)}
          </Button>
        </Row>
      </List>
      <CssEditor
        open={css.open}
        text={css.text}
        onSave={(text) => {
          setCopy((c) => ({ ...c, css_injection: text }));
          setCss({ open: false, text });
        }}
        onClose={() => setCss((c) => ({ ...c, open: false }))}
      />
    </DialogFrame>
  );
});

// CSS in a plain monospace text area: the project has no code editor yet.
function CssEditor({
  open,
  text,
  onSave,
  onClose,
}: {
  open: boolean;
  text: string;
  onSave: (t: string) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [draft, setDraft] = useState(text);
  const [seen, setSeen] = useState<{ open: boolean; text: string }>({ open: false, text });
  if (seen.open !== open || seen.text !== text) {
    setSeen({ open, text });
    if (open) setDraft(text);
  }
  return (
    <DialogFrame
      open={open}
      title={t(`${TH}actions.editCss`)}
      okBtn={t('shared.actions.save')}
      okDisabled={draft === text}
      contentSx={{ width: 520 }}
      onOk={() => onSave(draft)}
      onCancel={onClose}
      onClose={onClose}
    >
      <TextField
        multiline
        fullWidth
        minRows={10}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        slotProps={{
          htmlInput: { 'aria-label': 'theme-css.css', spellCheck: false, style: { fontFamily: 'monospace', fontSize: 13 } },
        }}
      />
    </DialogFrame>
  );
}

const L = 'settings.components.pelmar.layout.';
const ICONS = [
  ['common', 'common_tray_icon', 'commonTrayIcon'],
  ['zuzudodu', 'zuzudodu_tray_icon', 'systemProxyTrayIcon'],
  ['tun', 'tun_tray_icon', 'tunTrayIcon'],
] as const;

function stampKey(name: string) {
  return `icon_${name}_update_time`;
}
function readStamp(name: string): string {
  try {
    return globalThis.localStorage?.getItem(stampKey(name)) ?? '';
  } catch {
    return '';
  }
}

export const LayoutDialog = forwardRef<Opener, { onError: SectionErrorHandler }>(function LayoutDialog({ onError }, ref) {
  const d = useDialog('layout-viewer', () => {}, ref);
  // The body needs the window frame, which only the running interface provides.
  return d.open ? <LayoutBody onError={onError} close={d.close} /> : null;
});

function LayoutBody({ onError, close }: { onError: SectionErrorHandler; close: () => void }) {
  const t = useT();
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const { decorated, toggleDecorations } = useWindow();
  const d = { open: true, close };
  const put = (k: keyof IPelmar, v: unknown) => client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, [k]: v }));
  const guard = (k: keyof IPelmar) => ({
    onChange: (v: unknown) => put(k, v),
    onGuard: (v: unknown) => patch({ [k]: v }),
    onCatch: onError,
  });
  const sw = (key: keyof IPelmar, name: string, def: boolean, extra?: ReactNode) => (
    <Row key={key} label={t(`${L}fields.${name}`)} target={`${L}fields.${name}`} extra={extra}>
      <GuardedControl
        value={(settings?.[key] as boolean | undefined) ?? def}
        valueProps="checked"
        onFormat={(_e, c) => Boolean(c)}
        {...guard(key)}
      >
        <ToggleSwitch edge="end" />
      </GuardedControl>
    </Row>
  );
  const select = (key: keyof IPelmar, name: string, def: string, width: number, options: [string, string][]) => (
    <Row label={t(`${L}fields.${name}`)} target={`${L}fields.${name}`}>
      <GuardedControl
        value={(settings?.[key] as string | undefined) ?? def}
        onFormat={(e) => (e as { target: { value: string } }).target.value}
        {...guard(key)}
      >
        <Select size="small" sx={{ minWidth: width, '> div': { py: '7.5px' } }}>
          {options.map(([v, label]) => (
            <MenuItem key={v} value={v}>
              {t(label)}
            </MenuItem>
          ))}
        </Select>
      </GuardedControl>
    </Row>
  );
  const navigatorOn = (settings?.enable_hover_jump_navigator as boolean | undefined) ?? true;

  const chooseIcon = async (name: (typeof ICONS)[number][0], key: (typeof ICONS)[number][1]) => {
    const picked = await openFileDialog([
      { name: t(`${L}filters.${name === 'tun' ? 'tunIcon' : 'trayIcon'}`), extensions: ['png', 'ico'] },
    ]);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    const previous = readStamp(name);
    const now = String(Date.now());
    try {
      globalThis.localStorage?.setItem(stampKey(name), now);
    } catch {
      // The preview stamp is a hint only.
    }
    try {
      await runMutation(() => copyIconFile(path, { name, previous_t: previous, current_t: now }), { id: `copy-icon:${name}` });
    } catch {
      return;
    }
    put(key, true);
    void patch({ [key]: true }).catch(() => {});
  };

  return (
    <DialogFrame
      open={d.open}
      title={t(`${L}title`)}
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: 450 }}
      onCancel={d.close}
      onClose={d.close}
    >
      <List data-settings-dialog="layout-viewer">
        <Row label={t(`${L}fields.preferSystemTitlebar`)} target={`${L}fields.preferSystemTitlebar`}>
          <GuardedControl
            value={decorated}
            valueProps="checked"
            onFormat={(_e, c) => Boolean(c)}
            onGuard={() => toggleDecorations()}
            onCatch={onError}
          >
            <ToggleSwitch edge="end" />
          </GuardedControl>
        </Row>
        {sw('traffic_graph', 'trafficGraph', true)}
        {sw('enable_memory_usage', 'memoryUsage', true)}
        {sw('enable_group_icon', 'proxyGroupIcon', true)}
        {sw('pause_render_traffic_stats_on_blur', 'pauseRenderTrafficStatsOnBlur', true)}
        {select('notice_position', 'toastPosition', 'top-right', 180, [
          ['top-right', `${L}options.toast.topRight`],
          ['top-left', `${L}options.toast.topLeft`],
          ['bottom-right', `${L}options.toast.bottomRight`],
          ['bottom-left', `${L}options.toast.bottomLeft`],
        ])}
        {sw(
          'enable_hover_jump_navigator',
          'hoverNavigator',
          true,
          <HintIcon title={t(`${L}tooltips.hoverNavigator`)} sx={{ ml: 0.5 }} />,
        )}
        <Row
          label={t(`${L}fields.hoverNavigatorDelay`)}
          target={`${L}fields.hoverNavigatorDelay`}
          extra={<HintIcon title={t(`${L}tooltips.hoverNavigatorDelay`)} sx={{ ml: 0.5 }} />}
        >
          <GuardedControl
            value={(settings?.hover_jump_navigator_delay as number | undefined) ?? 280}
            waitTime={400}
            onFormat={(e) => hoverDelay((e as { target: { value: string } }).target.value)}
            {...guard('hover_jump_navigator_delay')}
          >
            <TextField
              size="small"
              type="number"
              disabled={!navigatorOn}
              sx={{ width: 120 }}
              slotProps={{
                htmlInput: { min: 0, max: 5000, step: 20, 'aria-label': 'hover-delay' },
                input: { endAdornment: <InputAdornment position="end">ms</InputAdornment> },
              }}
            />
          </GuardedControl>
        </Row>
        {select('menu_icon', 'navIcon', 'monochrome', 140, [
          ['monochrome', `${L}options.navIcon.monochrome`],
          ['colorful', `${L}options.navIcon.colorful`],
          ['disable', `${L}options.navIcon.disable`],
        ])}
        {sw('collapse_navbar', 'collapseNavBar', false)}
        {select('tray_proxy_groups_display_mode', 'proxyGroupsDisplayMode', 'default', 140, [
          ['default', `${L}options.groups.default`],
          ['inline', `${L}options.groups.inline`],
          ['disable', `${L}options.groups.disable`],
        ])}
        {sw('tray_inline_outbound_modes', 'showOutboundModesInline', false)}
        {ICONS.map(([name, key, label]) => {
          const on = Boolean(settings?.[key]);
          return (
            <Row key={key} label={t(`${L}fields.${label}`)} target={`${L}fields.${label}`}>
              <Button
                variant="outlined"
                size="small"
                data-setting-target={name === 'common' ? 'settings.components.pelmar.basic.actions.browse' : undefined}
                onClick={() => {
                  if (on) {
                    put(key, false);
                    void patch({ [key]: false }).catch(() => {});
                  } else void chooseIcon(name, key).catch(onError);
                }}
              >
                {t(`settings.components.pelmar.basic.actions.${on ? 'clear' : 'browse'}`)}
              </Button>
            </Row>
          );
        })}
      </List>
    </DialogFrame>
  );
}

const M = 'settings.modals.misc.';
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

const unit = (text: string) => ({ input: { endAdornment: <InputAdornment position="end">{text}</InputAdornment> } });

export const MiscDialog = forwardRef<Opener>(function MiscDialog(_, ref) {
  const t = useT();
  const { settings, patch } = usePelmar();
  const [c, setC] = useState<MiscCopy>(() => miscFrom(undefined));
  const d = useDialog('misc-viewer', () => setC(miscFrom(settings)), ref);
  const set = <K extends keyof MiscCopy>(k: K, v: MiscCopy[K]) => setC((o) => ({ ...o, [k]: v }));
  const save = useLockFn(async () => {
    try {
      await patch({ ...c } as Partial<IPelmar>);
      d.close();
    } catch (e) {
      pushNotice.error(e);
    }
  });
  const toggle = (k: keyof MiscCopy, name: string, hint?: string) => (
    <Row
      label={t(`${M}fields.${name}`)}
      target={`${M}fields.${name}`}
      extra={hint && <HintIcon title={t(hint)} sx={{ ml: 0.5 }} />}
    >
      <ToggleSwitch edge="end" checked={Boolean(c[k])} onChange={(_e, on) => set(k, on as never)} />
    </Row>
  );
  return (
    <DialogFrame
      open={d.open}
      title={t(`${M}title`)}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 450 }}
      onOk={() => void save()}
      onCancel={d.close}
      onClose={d.close}
    >
      <List data-settings-dialog="misc-viewer">
        <Row label={t(`${M}fields.appLogLevel`)} target={`${M}fields.appLogLevel`}>
          <Select
            size="small"
            sx={{ width: 100, '> div': { py: '7.5px' } }}
            value={c.app_log_level}
            onChange={(e) => set('app_log_level', e.target.value)}
          >
            {['trace', 'debug', 'info', 'warn', 'error', 'silent'].map((l) => (
              <MenuItem key={l} value={l}>
                {t(`${M}options.logLevel.${l}`)}
              </MenuItem>
            ))}
          </Select>
        </Row>
        <Row label={t(`${M}fields.appLogMaxSize`)} target={`${M}fields.appLogMaxSize`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 140 }}
            value={c.app_log_max_size}
            onChange={(e) => set('app_log_max_size', logMaxSize(e.target.value))}
            slotProps={unit(t(`${M}units.kb`))}
          />
        </Row>
        <Row label={t(`${M}fields.appLogMaxCount`)} target={`${M}fields.appLogMaxCount`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 140 }}
            value={c.app_log_max_count}
            onChange={(e) => set('app_log_max_count', logMaxCount(e.target.value))}
            slotProps={unit(t(`${M}units.files`))}
          />
        </Row>
        {toggle('auto_close_connection', 'autoCloseConnections', `${M}tooltips.autoCloseConnections`)}
        {toggle('auto_check_update', 'autoCheckUpdate')}
        {toggle('enable_builtin_enhanced', 'enableBuiltinEnhanced', `${M}tooltips.enableBuiltinEnhanced`)}
        <Row label={t(`${M}fields.proxyLayoutColumns`)} target={`${M}fields.proxyLayoutColumns`}>
          <Select
            size="small"
            sx={{ width: 160, '> div': { py: '7.5px' } }}
            value={c.proxy_layout_column}
            onChange={(e) => set('proxy_layout_column', Number(e.target.value))}
          >
            <MenuItem value={6}>{t(`${M}options.autoColumns`)}</MenuItem>
            {[1, 2, 3, 4, 5].map((n) => (
              <MenuItem key={n} value={n}>
                {n}
              </MenuItem>
            ))}
          </Select>
        </Row>
        <Row label={t(`${M}fields.autoLogClean`)} target={`${M}fields.autoLogClean`}>
          <Select
            size="small"
            sx={{ width: 160, '> div': { py: '7.5px' } }}
            value={c.auto_log_clean}
            onChange={(e) => set('auto_log_clean', Number(e.target.value))}
          >
            <MenuItem value={0}>{t(`${M}options.neverClean`)}</MenuItem>
            {[1, 7, 30, 90].map((n, i) => (
              <MenuItem key={n} value={i + 1}>
                {t(`${M}options.retainDays`, { n })}
              </MenuItem>
            ))}
          </Select>
        </Row>
        {toggle('enable_auto_delay_detection', 'autoDelayDetection', `${M}tooltips.autoDelayDetection`)}
        <Row label={t(`${M}fields.autoDelayDetectionInterval`)} target={`${M}fields.autoDelayDetectionInterval`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 160 }}
            disabled={!c.enable_auto_delay_detection}
            value={c.auto_delay_detection_interval_minutes}
            onChange={(e) => set('auto_delay_detection_interval_minutes', atLeastOneMinute(e.target.value))}
            slotProps={{ ...unit(t(`${M}units.mins`)), htmlInput: { 'aria-label': 'auto-delay-interval' } }}
          />
        </Row>
        <Row
          label={t(`${M}fields.defaultLatencyTest`)}
          target={`${M}fields.defaultLatencyTest`}
          extra={<HintIcon title={t(`${M}tooltips.defaultLatencyTest`)} sx={{ ml: 0.5 }} />}
        >
          <TextField
            size="small"
            sx={{ width: 250 }}
            value={c.default_latency_test}
            placeholder="http://cp.cloudflare.com/generate_204"
            onChange={(e) => set('default_latency_test', e.target.value)}
          />
        </Row>
        <Row label={t(`${M}fields.defaultLatencyTimeout`)} target={`${M}fields.defaultLatencyTimeout`}>
          <TextField
            size="small"
            type="number"
            sx={{ width: 250 }}
            placeholder="10000"
            value={c.default_latency_timeout ?? ''}
            onChange={(e) => set('default_latency_timeout', latencyTimeout(e.target.value))}
            slotProps={unit(t(`${M}units.ms`))}
          />
        </Row>
      </List>
    </DialogFrame>
  );
});

const H = 'settings.modals.hotkey.';
const FUNCTION_LABELS: Record<string, string> = {
  open_or_close_dashboard: 'openOrCloseDashboard',
  ruruv_mode_rule: 'rule',
  ruruv_mode_global: 'global',
  ruruv_mode_direct: 'direct',
  toggle_system_proxy: 'toggleSystemProxy',
  toggle_tun_mode: 'toggleTunMode',
  entry_lightweight_mode: 'entryLightweightMode',
  reactivate_profiles: 'reactivateProfiles',
};

export function KeyInput({ value, onChange, label }: { value: string[]; onChange: (keys: string[]) => void; label: string }) {
  const t = useT();
  const capture = useRef(new KeyCapture());
  const [pending, setPending] = useState<string[] | null>(null);
  const shown = pending ?? value;
  return (
    <Box sx={{ display: 'flex', alignItems: 'center' }}>
      <Box
        tabIndex={0}
        role="textbox"
        aria-label={label}
        onKeyDown={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setPending([...capture.current.down(e.nativeEvent.code)]);
        }}
        onKeyUp={(e) => {
          e.preventDefault();
          const keys = capture.current.up();
          setPending(null);
          if (keys) onChange(keys);
        }}
        onBlur={() => setPending(null)}
        sx={{
          width: 230,
          minHeight: 36,
          boxSizing: 'border-box',
          border: 1,
          borderColor: 'divider',
          borderRadius: 1,
          px: 1,
          display: 'flex',
          flexWrap: 'wrap',
          alignItems: 'center',
          gap: 0.5,
          '&:focus': { borderColor: 'primary.main', outline: 'none' },
        }}
      >
        {shown.map((k, i) => (
          <Box key={`${k}-${i}`} component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
            {i > 0 && <span>+</span>}
            <Box
              component="kbd"
              sx={{ border: 1, borderColor: 'divider', borderRadius: 0.5, px: 0.5, fontSize: 12, fontFamily: 'inherit' }}
            >
              {k}
            </Box>
          </Box>
        ))}
      </Box>
      <IconButton size="small" title={t(`${H}actions.delete`)} aria-label={t(`${H}actions.delete`)} onClick={() => onChange([])}>
        <DeleteRounded fontSize="inherit" />
      </IconButton>
    </Box>
  );
}

export const HotkeyDialog = forwardRef<Opener>(function HotkeyDialog(_, ref) {
  const t = useT();
  const { settings, patch } = usePelmar();
  const [keys, setKeys] = useState<Map<string, string[]>>(new Map());
  // Taken once when the dialog mounts, not on each opening.
  const [enabled, setEnabled] = useState<boolean>(() => (settings?.enable_global_hotkey as boolean | undefined) ?? true);
  const d = useDialog('hotkey-viewer', () => setKeys(decodeHotkeys(settings?.hotkeys as string[] | undefined)), ref);
  const save = useLockFn(async () => {
    try {
      await patch({ hotkeys: encodeHotkeys(keys), enable_global_hotkey: enabled });
      d.close();
    } catch (e) {
      pushNotice.error(e);
    }
  });
  return (
    <DialogFrame
      open={d.open}
      title={t(`${H}title`)}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 450, maxHeight: 380 }}
      onOk={() => void save()}
      onCancel={d.close}
      onClose={d.close}
    >
      <List data-settings-dialog="hotkey-viewer">
        <Row label={t(`${H}toggles.enableGlobal`)} target={`${H}toggles.enableGlobal`}>
          <ToggleSwitch edge="end" checked={enabled} onChange={(_e, on) => setEnabled(on)} />
        </Row>
        {HOTKEY_FUNCTIONS.map((f) => (
          <Row key={f} label={t(`${H}functions.${FUNCTION_LABELS[f]}`)} target={`${H}functions.${FUNCTION_LABELS[f]}`}>
            <KeyInput
              label={f}
              value={keys.get(f) ?? []}
              onChange={(next) =>
                setKeys((old) => {
                  const m = new Map(old);
                  m.set(f, next);
                  return m;
                })
              }
            />
          </Row>
        ))}
      </List>
    </DialogFrame>
  );
});

const LM = 'settings.modals.liteMode.';
export const LiteModeDialog = forwardRef<Opener>(function LiteModeDialog(_, ref) {
  const t = useT();
  const { settings, patch } = usePelmar();
  const [auto, setAuto] = useState(false);
  const [minutes, setMinutes] = useState(10);
  const d = useDialog(
    'lite-mode-viewer',
    () => {
      setAuto((settings?.enable_auto_light_weight_mode as boolean | undefined) ?? false);
      setMinutes((settings?.auto_light_weight_minutes as number | undefined) ?? 10);
    },
    ref,
  );
  const save = async () => {
    try {
      await patch({ enable_auto_light_weight_mode: auto, auto_light_weight_minutes: minutes });
      d.close();
    } catch (e) {
      pushNotice.error(e);
    }
  };
  return (
    <DialogFrame
      open={d.open}
      title={t(`${LM}title`)}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 450 }}
      onOk={() => void save()}
      onCancel={d.close}
      onClose={d.close}
    >
      <List data-settings-dialog="lite-mode-viewer">
        <Row label={t(`${LM}actions.enterNow`)} target={`${LM}actions.enterNow`}>
          <Link
            component="button"
            onClick={() =>
              void runMutation(entryLightweightMode, { id: 'entry-lightweight-mode', errorNotice: false }).catch(() => {})
            }
          >
            {t(`${LM}actions.enable`)}
          </Link>
        </Row>
        <Row
          label={t(`${LM}toggles.autoEnter`)}
          target={`${LM}toggles.autoEnter`}
          extra={<HintIcon title={t(`${LM}tooltips.autoEnter`)} sx={{ ml: 0.5 }} />}
        >
          <ToggleSwitch edge="end" checked={auto} onChange={(_e, on) => setAuto(on)} />
        </Row>
        {auto && (
          <>
            <Row label={t(`${LM}fields.delay`)} target={`${LM}fields.delay`}>
              <TextField
                size="small"
                type="number"
                sx={{ width: 150 }}
                value={minutes}
                onChange={(e) => setMinutes(atLeastOneMinute(e.target.value))}
                slotProps={{ ...unit(t(`${LM}units.mins`)), htmlInput: { 'aria-label': 'lite-delay' } }}
              />
            </Row>
            <ListItem sx={{ px: 0.5 }}>
              <Typography variant="body2" color="text.secondary" sx={{ fontStyle: 'italic' }}>
                {t(`${LM}messages.autoEnterHint`, { n: minutes })}
              </Typography>
            </ListItem>
          </>
        )}
      </List>
    </DialogFrame>
  );
});

export const RuntimeConfigDialog = forwardRef<Opener>(function RuntimeConfigDialog(_, ref) {
  const t = useT();
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(false);
  const load = () => {
    setText('');
    setLoading(true);
    getRuntimeYaml()
      .then((v) => setText(v ? v : '# Error getting runtime yaml\n'))
      .catch(() => setText('# Error getting runtime yaml\n'))
      .finally(() => setLoading(false));
  };
  const d = useDialog('runtime-config-viewer', load, ref);
  return (
    <DialogFrame
      open={d.open}
      title={
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          {t('settings.components.pelmar.advanced.fields.runtimeConfig')}
          <Chip size="small" label={t('settings.components.pelmar.advanced.runtime.readOnly')} />
        </Box>
      }
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: 640 }}
      onCancel={d.close}
      onClose={d.close}
    >
      <TextField
        multiline
        fullWidth
        minRows={16}
        maxRows={24}
        value={loading ? '' : text}
        placeholder={loading ? '…' : undefined}
        slotProps={{
          htmlInput: {
            readOnly: true,
            'aria-label': 'runtime-config.yaml',
            spellCheck: false,
            style: { fontFamily: 'monospace', fontSize: 13 },
          },
        }}
      />
    </DialogFrame>
  );
});
