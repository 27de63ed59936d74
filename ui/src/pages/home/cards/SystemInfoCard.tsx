import Extension from '@mui/icons-material/Extension';
import InfoOutlined from '@mui/icons-material/InfoOutlined';
import PauseCircle from '@mui/icons-material/PauseCircle';
import Security from '@mui/icons-material/Security';
import SettingsOutlined from '@mui/icons-material/SettingsOutlined';
import Storage from '@mui/icons-material/Storage';
import { Chip, IconButton, Link, Tooltip } from '@mui/material';
import { useQuery } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';

import { useSystemState } from '../../../providers/core-hooks';
import { usePelmar } from '../../../providers/settings';
import { invoke } from '../../../shell';
import { getSystemInfo, installService, restartCore } from '../../../services/cmds';
import { runMutation, useLockFn } from '../../../services/mutation';
import { pushNotice } from '../../../services/notice';
import { useUpdate } from '../../../services/update-check';
import { useT } from '../../../services/use-t';
import { HomeCard } from '../HomeCard';
import { osInfoText, type RunningCase, runningCase } from '../logic';
import { InfoRows } from './InfoRows';

const RUNNING: Record<RunningCase, { key: string; icon: ReactNode }> = {
  notRunning: { key: 'coreNotRunning', icon: <PauseCircle fontSize="small" /> },
  adminSidecar: { key: 'administratorMode', icon: <Security fontSize="small" /> },
  adminService: {
    key: 'adminServiceMode',
    icon: (
      <>
        <Security fontSize="small" />
        <Storage fontSize="small" />
      </>
    ),
  },
  sidecar: { key: 'userMode', icon: <Extension fontSize="small" color="info" /> },
  service: { key: 'serviceMode', icon: <Storage fontSize="small" color="success" /> },
};

export default function SystemInfoCard() {
  const t = useT();
  const navigate = useNavigate();
  const { settings, patch } = usePelmar();
  const { runningMode, isAdminMode, isSidecarMode, mutateSystemState } = useSystemState();
  const sys = useQuery({ queryKey: ['getSystemInfo'], queryFn: getSystemInfo, staleTime: Infinity });
  const version = useQuery({
    queryKey: ['appVersion'],
    queryFn: () => invoke<string>('plugin:app|version'),
    staleTime: Infinity,
  });

  const install = useLockFn(async () => {
    pushNotice.info('home.components.systemInfo.installing');
    let outcome;
    try {
      outcome = await runMutation(installService, { id: 'install-service', errorNotice: false });
    } catch (e) {
      pushNotice.error(e);
      return;
    }
    if (!outcome.ok) return;
    if (outcome.value?.status === 'sidecar') {
      pushNotice.warning('home.components.systemInfo.sidecarFallback', { reason: outcome.value.reason ?? '' }, 0);
    } else {
      pushNotice.success('home.components.systemInfo.installed');
      pushNotice.info('home.components.systemInfo.restarting');
      try {
        await runMutation(restartCore, { id: 'restart-core', errorNotice: false });
        pushNotice.success('home.components.ruruvInfo.restarted');
      } catch (e) {
        pushNotice.error(e);
      }
    }
    await mutateSystemState();
  });

  // The check of the settings' update service; the card shows when it last ran.
  const { lastCheck, checkNow } = useUpdate();
  const checkUpdate = useLockFn(async () => {
    try {
      if (await checkNow()) {
        pushNotice.info('home.components.systemInfo.updateAvailable', 2000);
        navigate('/settings');
      } else {
        pushNotice.success('settings.components.pelmar.advanced.messages.latestVersion');
      }
    } catch (e) {
      pushNotice.warning(e);
    }
  });

  const toggleLaunch = async () => {
    try {
      await patch({ enable_auto_launch: !settings?.enable_auto_launch });
    } catch (e) {
      console.error('[SystemInfoCard] changing auto launch failed', e);
    }
  };

  const running = RUNNING[runningCase(runningMode, isAdminMode)];
  const runningText = t(`home.components.systemInfo.${running.key}`);
  return (
    <HomeCard
      title={t('home.components.systemInfo.title')}
      icon={<InfoOutlined />}
      iconColor="error"
      testId="home-card-systeminfo"
      action={
        <Tooltip title={t('home.components.systemInfo.settings')}>
          <IconButton size="small" onClick={() => navigate('/settings')}>
            <SettingsOutlined fontSize="small" />
          </IconButton>
        </Tooltip>
      }
    >
      {settings && (
        <InfoRows
          rows={[
            {
              testId: 'sys-os',
              label: t('home.components.systemInfo.osInfo'),
              value: osInfoText(sys.data?.system_name, sys.data?.system_version),
            },
            {
              testId: 'sys-autolaunch',
              label: t('home.components.systemInfo.autoLaunch'),
              value: settings.enable_auto_launch ? (
                <Chip
                  size="small"
                  color="success"
                  label={t('home.components.systemInfo.enabled')}
                  onClick={() => void toggleLaunch()}
                />
              ) : (
                <Chip
                  size="small"
                  variant="outlined"
                  label={t('home.components.systemInfo.disabled')}
                  onClick={() => void toggleLaunch()}
                />
              ),
            },
            {
              testId: 'sys-running',
              label: t('home.components.systemInfo.runningMode'),
              value: (
                <>
                  {running.icon}
                  {isSidecarMode ? (
                    <Link component="button" underline="always" onClick={() => void install()} data-testid="install-service">
                      {runningText}
                    </Link>
                  ) : (
                    runningText
                  )}
                </>
              ),
            },
            {
              testId: 'sys-lastcheck',
              label: t('home.components.systemInfo.lastCheckUpdate'),
              value: (
                <Link component="button" underline="always" onClick={() => void checkUpdate()} data-testid="sys-check-update">
                  {lastCheck ? new Date(lastCheck).toLocaleString() : '-'}
                </Link>
              ),
            },
            {
              testId: 'sys-version',
              label: t('home.components.systemInfo.appVersion'),
              value: version.data ? `v${version.data}` : '-',
            },
          ]}
        />
      )}
    </HomeCard>
  );
}
