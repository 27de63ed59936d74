// The layout switches and choices, each stored as soon as it changes.
import { Button, InputAdornment, List, MenuItem, Select, TextField } from '@mui/material';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { forwardRef, type ReactNode, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { IconImage } from '../../components/base/IconImage';
import { HintIcon } from '../../components/base/HintIcon';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { copyIconFile, getAppDir, type IPelmar, openFileDialog } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { useT } from '../../services/use-t';
import { useWindow } from '../../theme/window';
import { trayIconPreviews } from '../../utils/local-file';
import { hoverDelay } from './app-logic';
import { DialogRow, GuardedControl, type DialogHandle, type SectionErrorHandler, useDialogFrame } from './frame';

const LAYOUT = 'settings.components.pelmar.layout';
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

export const LayoutDialog = forwardRef<DialogHandle, { onError: SectionErrorHandler }>(function LayoutDialog({ onError }, ref) {
  const dialog = useDialogFrame('layout-viewer', ref);
  // The body needs the window frame, which only the running interface provides.
  return dialog.open ? <LayoutBody onError={onError} frame={dialog.frame} /> : null;
});

function LayoutBody({ onError, frame }: { onError: SectionErrorHandler; frame: ReturnType<typeof useDialogFrame>['frame'] }) {
  const t = useT();
  const tLayout = useT(LAYOUT);
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const { decorated, toggleDecorations } = useWindow();
  const appDir = useQuery({ queryKey: ['getAppDir'], queryFn: getAppDir, staleTime: Infinity });
  // The stamps the previews are chosen by, read again after each new icon.
  const [stamps, setStamps] = useState(() => Object.fromEntries(ICONS.map(([name]) => [name, readStamp(name)])));
  const put = (k: keyof IPelmar, v: unknown) => client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, [k]: v }));
  const guard = (k: keyof IPelmar) => ({
    onChange: (v: unknown) => put(k, v),
    onGuard: (v: unknown) => patch({ [k]: v }),
    onCatch: onError,
  });
  const sw = (key: keyof IPelmar, name: string, def: boolean, extra?: ReactNode) => (
    <DialogRow key={key} label={tLayout(`fields.${name}`)} target={`${LAYOUT}.fields.${name}`} extra={extra}>
      <GuardedControl
        value={(settings?.[key] as boolean | undefined) ?? def}
        valueProps="checked"
        onFormat={(_e, c) => Boolean(c)}
        {...guard(key)}
      >
        <ToggleSwitch edge="end" />
      </GuardedControl>
    </DialogRow>
  );
  const select = (key: keyof IPelmar, name: string, def: string, width: number, options: [string, string][]) => (
    <DialogRow label={tLayout(`fields.${name}`)} target={`${LAYOUT}.fields.${name}`}>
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
    </DialogRow>
  );
  const navigatorOn = (settings?.enable_hover_jump_navigator as boolean | undefined) ?? true;

  const chooseIcon = async (name: (typeof ICONS)[number][0], key: (typeof ICONS)[number][1]) => {
    const picked = await openFileDialog([
      { name: tLayout(`filters.${name === 'tun' ? 'tunIcon' : 'trayIcon'}`), extensions: ['png', 'ico'] },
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
    setStamps((s) => ({ ...s, [name]: readStamp(name) }));
    put(key, true);
    void patch({ [key]: true }).catch(() => {});
  };

  return (
    <DialogFrame {...frame} title={tLayout('title')} disableOk cancelBtn={t('shared.actions.close')} contentSx={{ width: 450 }}>
      <List data-settings-dialog="layout-viewer">
        <DialogRow label={tLayout('fields.preferSystemTitlebar')} target={`${LAYOUT}.fields.preferSystemTitlebar`}>
          <GuardedControl
            value={decorated}
            valueProps="checked"
            onFormat={(_e, c) => Boolean(c)}
            onGuard={() => toggleDecorations()}
            onCatch={onError}
          >
            <ToggleSwitch edge="end" />
          </GuardedControl>
        </DialogRow>
        {sw('traffic_graph', 'trafficGraph', true)}
        {sw('enable_memory_usage', 'memoryUsage', true)}
        {sw('enable_group_icon', 'proxyGroupIcon', true)}
        {sw('pause_render_traffic_stats_on_blur', 'pauseRenderTrafficStatsOnBlur', true)}
        {select('notice_position', 'toastPosition', 'top-right', 180, [
          ['top-right', `${LAYOUT}.options.toast.topRight`],
          ['top-left', `${LAYOUT}.options.toast.topLeft`],
          ['bottom-right', `${LAYOUT}.options.toast.bottomRight`],
          ['bottom-left', `${LAYOUT}.options.toast.bottomLeft`],
        ])}
        {sw(
          'enable_hover_jump_navigator',
          'hoverNavigator',
          true,
          <HintIcon title={tLayout('tooltips.hoverNavigator')} sx={{ ml: 0.5 }} />,
        )}
        <DialogRow
          label={tLayout('fields.hoverNavigatorDelay')}
          target={`${LAYOUT}.fields.hoverNavigatorDelay`}
          extra={<HintIcon title={tLayout('tooltips.hoverNavigatorDelay')} sx={{ ml: 0.5 }} />}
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
                htmlInput: { min: 0, max: 5000, step: 20, 'aria-label': tLayout('fields.hoverNavigatorDelay') },
                input: { endAdornment: <InputAdornment position="end">ms</InputAdornment> },
              }}
            />
          </GuardedControl>
        </DialogRow>
        {select('menu_icon', 'navIcon', 'monochrome', 140, [
          ['monochrome', `${LAYOUT}.options.navIcon.monochrome`],
          ['colorful', `${LAYOUT}.options.navIcon.colorful`],
          ['disable', `${LAYOUT}.options.navIcon.disable`],
        ])}
        {sw('collapse_navbar', 'collapseNavBar', false)}
        {select('tray_proxy_groups_display_mode', 'proxyGroupsDisplayMode', 'default', 140, [
          ['default', `${LAYOUT}.options.groups.default`],
          ['inline', `${LAYOUT}.options.groups.inline`],
          ['disable', `${LAYOUT}.options.groups.disable`],
        ])}
        {sw('tray_inline_outbound_modes', 'showOutboundModesInline', false)}
        {ICONS.map(([name, key, label]) => {
          const on = Boolean(settings?.[key]);
          return (
            <DialogRow key={key} label={tLayout(`fields.${label}`)} target={`${LAYOUT}.fields.${label}`}>
              <Button
                variant="outlined"
                size="small"
                data-testid={`tray-icon-${name}`}
                data-setting-target={name === 'common' ? 'settings.components.pelmar.basic.actions.browse' : undefined}
                onClick={() => {
                  if (on) {
                    put(key, false);
                    void patch({ [key]: false }).catch(() => {});
                  } else void chooseIcon(name, key).catch(onError);
                }}
              >
                {/* Inside the label, not as the button's start icon: a preview that cannot
                    load then leaves no margin behind. */}
                {on && (
                  <IconImage
                    sources={trayIconPreviews(appDir.data, name, stamps[name] ?? '')}
                    style={{ height: 20, marginRight: 8 }}
                    testId={`tray-icon-preview-${name}`}
                  />
                )}
                {t(`settings.components.pelmar.basic.actions.${on ? 'clear' : 'browse'}`)}
              </Button>
            </DialogRow>
          );
        })}
      </List>
    </DialogFrame>
  );
}
