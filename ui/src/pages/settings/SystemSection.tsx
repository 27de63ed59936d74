import { useQueryClient } from '@tanstack/react-query';

import { HintIcon } from '../../components/base/HintIcon';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import type { IPelmar } from '../../services/cmds';
import { useT } from '../../services/use-t';
import { GuardedControl, type SectionErrorHandler, SettingRow, SettingSection } from './frame';
import { ProxySwitchBlock } from './ProxySwitchBlock';

export function SystemSection({ onError }: { onError: SectionErrorHandler }) {
  const t = useT();
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const put = (k: string, v: boolean) => client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, [k]: v }));
  return (
    <SettingSection title={t('settings.sections.system.title')}>
      <ProxySwitchBlock label={t('settings.sections.system.toggles.tunMode')} onError={onError} noRightPadding />
      <ProxySwitchBlock label={t('settings.sections.system.toggles.systemProxy')} onError={onError} noRightPadding />
      <SettingRow label={t('settings.sections.system.fields.autoLaunch')} target="settings.sections.system.fields.autoLaunch">
        <GuardedControl
          value={Boolean(settings?.enable_auto_launch ?? false)}
          valueProps="checked"
          onFormat={(_e, checked) => Boolean(checked)}
          onChange={(v) => put('enable_auto_launch', v)}
          onGuard={async (v) => {
            try {
              await patch({ enable_auto_launch: v });
            } catch (e) {
              put('enable_auto_launch', !v);
              throw e;
            }
          }}
          onCatch={onError}
        >
          <ToggleSwitch />
        </GuardedControl>
      </SettingRow>
      <SettingRow
        label={t('settings.sections.system.fields.silentStart')}
        target="settings.sections.system.fields.silentStart"
        extra={<HintIcon title={t('settings.sections.system.tooltips.silentStart')} sx={{ ml: 0.5 }} />}
      >
        <GuardedControl
          value={Boolean(settings?.enable_silent_start ?? false)}
          valueProps="checked"
          onFormat={(_e, checked) => Boolean(checked)}
          onChange={(v) => put('enable_silent_start', v)}
          onGuard={(v) => patch({ enable_silent_start: v })}
          onCatch={onError}
        >
          <ToggleSwitch />
        </GuardedControl>
      </SettingRow>
    </SettingSection>
  );
}
