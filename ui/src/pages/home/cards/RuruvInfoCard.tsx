import DeveloperBoard from '@mui/icons-material/DeveloperBoard';
import RestartAlt from '@mui/icons-material/RestartAlt';
import { CircularProgress, IconButton, Tooltip } from '@mui/material';
import { useState } from 'react';

import {
  effectiveMixedPort,
  useRuntimePortSource,
  useRuruvConfigData,
  useRulesData,
  useSystemData,
} from '../../../providers/app-data';
import { useAppUptime, useCoreVersion, useRuruvInfo } from '../../../providers/core-hooks';
import { usePelmar } from '../../../providers/settings';
import { restartCore, versionText } from '../../../services/cmds';
import { runMutation, useLockFn } from '../../../services/mutation';
import { useT } from '../../../services/use-t';
import { HomeCard } from '../HomeCard';
import { formatUptime } from '../logic';
import { InfoRows } from './InfoRows';

export default function RuruvInfoCard() {
  const t = useT();
  const { ruruvConfig } = useRuruvConfigData();
  const { rules } = useRulesData();
  const { systemProxyAddress } = useSystemData();
  const version = versionText(useCoreVersion().data);
  const { ruruvInfo } = useRuruvInfo();
  const runtime = useRuntimePortSource();
  const { settings } = usePelmar();
  const uptime = useAppUptime();
  const [busy, setBusy] = useState(false);
  const restart = useLockFn(async () => {
    setBusy(true);
    try {
      await runMutation(restartCore, { id: 'restart-core', successNotice: 'home.components.ruruvInfo.restarted' });
    } catch {
      // The runner showed the failure.
    } finally {
      setBusy(false);
    }
  });
  const port = effectiveMixedPort(ruruvConfig, runtime, settings, ruruvInfo);
  return (
    <HomeCard
      title={t('home.components.ruruvInfo.title')}
      icon={<DeveloperBoard />}
      iconColor="warning"
      testId="home-card-ruruvinfo"
      action={
        <Tooltip title={t('home.components.ruruvInfo.restart')}>
          <span>
            <IconButton size="small" data-testid="restart-core" disabled={busy} onClick={() => void restart()}>
              {busy ? <CircularProgress size={16} /> : <RestartAlt fontSize="small" />}
            </IconButton>
          </span>
        </Tooltip>
      }
    >
      {ruruvConfig && (
        <InfoRows
          rows={[
            { testId: 'core-version', label: t('home.components.ruruvInfo.version'), value: version || '-' },
            { testId: 'core-proxy-address', label: t('home.components.ruruvInfo.systemProxyAddress'), value: systemProxyAddress },
            { testId: 'core-mixed-port', label: t('home.components.ruruvInfo.mixedPort'), value: String(port) },
            { testId: 'core-uptime', label: t('home.components.ruruvInfo.uptime'), value: formatUptime(uptime) },
            { testId: 'core-rules', label: t('home.components.ruruvInfo.rulesCount'), value: String(rules.length) },
          ]}
        />
      )}
    </HomeCard>
  );
}
