import { useQuery } from '@tanstack/react-query';
import { type ReactNode, useState } from 'react';

import { Computer, Dns, HelpOutline, Troubleshoot } from '../../../components/base/glyphs';
import { Button } from '../../../components/base/Button';
import { Stack, Text } from '../../../components/base/plain';
import { Hint } from '../../../components/base/Hint';
import { effectiveMixedPort, useRuruvConfigData, useSystemData } from '../../../providers/app-data';
import { useSystemState } from '../../../providers/core-hooks';
import { usePelmar } from '../../../providers/settings';
import { getAutoProxy } from '../../../services/cmds';
import { pushNotice } from '../../../services/notice';
import { useT } from '../../../services/use-t';
import { ProxySwitchBlock } from '../../settings/ProxySwitchBlock';
import { HomeCard } from '../HomeCard';
import { readTab, systemProxyIndicator, TAB_KEY } from '../logic';

function Tab({
  active,
  on,
  icon,
  label,
  onClick,
  tab,
}: {
  active: boolean;
  on: boolean;
  icon: ReactNode;
  label: string;
  onClick: () => void;
  tab: string;
}) {
  return (
    <div className="MuiBox-root home-tab home-tab--network">
      <Button
        fullWidth
        data-tab={tab}
        aria-pressed={active}
        variant={active ? 'contained' : 'outlined'}
        startIcon={icon}
        onClick={onClick}
        style={{ fontWeight: active ? 700 : 400, textTransform: 'none', whiteSpace: 'nowrap' }}
      >
        {label}
      </Button>
      {on && (
        <div
          data-testid={`dot-${tab}`}
          className={active ? 'MuiBox-root home-tab__dot home-tab__dot--on-active' : 'MuiBox-root home-tab__dot'}
        />
      )}
      {active && <div className="MuiBox-root home-tab__pointer" />}
    </div>
  );
}

const onSwitchError = (e: unknown) => void pushNotice.error(e);

export function NetworkSettingsCard() {
  const t = useT();
  const [tab, setTab] = useState(readTab);
  const { settings } = usePelmar();
  const { zuzudodu } = useSystemData();
  const { ruruvConfig } = useRuruvConfigData();
  const { isTunModeAvailable } = useSystemState();
  const auto = useQuery({ queryKey: ['getAutoProxy'], queryFn: getAutoProxy, enabled: !!settings?.proxy_auto_config });
  const port = effectiveMixedPort(ruruvConfig, undefined, settings, undefined);
  // The local server's port is not known to the interface, so an automatic configuration
  // never counts as pointing at this program.
  const sysOn = systemProxyIndicator(settings, zuzudodu, auto.data, port, undefined);
  const tunOn = isTunModeAvailable && settings?.enable_tun_mode === true;
  const choose = (v: 'system' | 'tun') => {
    setTab(v);
    try {
      localStorage.setItem(TAB_KEY, v);
    } catch {
      // Kept for this view only.
    }
  };
  const caption =
    tab === 'system'
      ? t(sysOn ? 'home.components.network.systemProxyEnabled' : 'home.components.network.systemProxyDisabled')
      : !isTunModeAvailable
        ? t('home.components.network.tunServiceRequired')
        : t(tunOn ? 'home.components.network.tunEnabled' : 'home.components.network.tunDisabled');
  const tip = t(tab === 'system' ? 'home.components.network.systemProxyInfo' : 'home.components.network.tunInfo');
  return (
    <HomeCard title={t('home.components.network.title')} icon={<Dns />} iconColor="primary" testId="home-card-network">
      <Stack direction="row" spacing={1} className="home-tabs">
        <Tab
          tab="system"
          active={tab === 'system'}
          on={sysOn}
          icon={<Computer />}
          label={t('home.components.network.systemProxy')}
          onClick={() => choose('system')}
        />
        <Tab
          tab="tun"
          active={tab === 'tun'}
          on={tunOn}
          icon={<Troubleshoot />}
          label={t('home.components.network.tunMode')}
          onClick={() => choose('tun')}
        />
      </Stack>
      {/* Faded in by a CSS animation, not a transition: a transition would read the layout
          while the first frame is still being built, laying the whole page out twice. */}
      <div key={tab} className="MuiBox-root home-caption home-caption--network fade-in" data-testid="network-caption">
        <Text variant="body2" color="text.secondary" style={{ flex: 1 }}>
          {caption}
        </Text>
        <Hint title={tip}>
          <HelpOutline fontSize="small" color="action" />
        </Hint>
      </div>
      <div data-testid="network-switches" className="MuiBox-root home-switches">
        <ProxySwitchBlock
          label={t(
            tab === 'system' ? 'settings.sections.system.toggles.systemProxy' : 'settings.sections.system.toggles.tunMode',
          )}
          onError={onSwitchError}
          noRightPadding
        />
      </div>
    </HomeCard>
  );
}
