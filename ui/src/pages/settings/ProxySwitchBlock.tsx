// The two switches that move traffic onto the core; the home page embeds the same block.
import { useQueryClient } from '@tanstack/react-query';
import { useRef } from 'react';

import { DeleteForeverRounded, WarningRounded } from '../../components/base/glyphs';
import { IconButton } from '../../components/base/Button';
import { Hint } from '../../components/base/Hint';
import { useStoreReads } from '../../providers/app-store';
import { useSystemState } from '../../providers/core-hooks';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { type IPelmar, uninstallService } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { requestPrivilegePrompt } from '../../services/privilege-prompt';
import { useT } from '../../services/use-t';
import { ProxySwitchRow } from './ProxySwitchRow';
import { useSystemProxyState } from './system-hooks';
import { type DialogHandle } from './dialog-registry';
import { lazyDialog } from './lazy-dialog';

const SystemProxyDialog = lazyDialog('zuzudodu-viewer', () => import('./SystemProxyDialog').then((m) => m.SystemProxyDialog));
const TunDialog = lazyDialog('tun-viewer', () => import('./TunDialog').then((m) => m.TunDialog));

export async function uninstallServiceAndStartSidecar(readRunState: () => Promise<unknown>) {
  pushNotice.info('settings.statuses.ruruvService.uninstalling');
  let failure: unknown;
  let failed = false;
  try {
    await runMutation(() => uninstallService(), { id: 'uninstall-service', errorNotice: false });
    pushNotice.success('settings.statuses.ruruvService.uninstalled');
  } catch (e) {
    failure = e;
    failed = true;
  }
  try {
    await readRunState();
  } catch (e) {
    if (!failed) throw e;
  }
  if (failed) throw failure;
}

interface Props {
  label: string;
  onError: (e: unknown) => void;
  noRightPadding?: boolean;
}

export function ProxySwitchBlock({ label, onError, noRightPadding = false }: Props) {
  const t = useT();
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const { runState, isLoading, isTunModeAvailable, mutateSystemState } = useSystemState();
  const reads = useStoreReads();
  const { indicator, toggleSystemProxy } = useSystemProxyState();
  const proxyDialog = useRef<DialogHandle>(null);
  const tunDialog = useRef<DialogHandle>(null);
  const showProxy = label === '' || label === t('settings.sections.system.toggles.systemProxy');
  const showTun = label === t('settings.sections.system.toggles.tunMode');
  const tunOn = Boolean(settings?.enable_tun_mode ?? false);

  const onProxyToggle = async (on: boolean) => {
    if (on && !isLoading && runState.mode === 'NotRunning') {
      pushNotice.error('settings.feedback.errors.zuzudodu.coreNotReady');
      return false;
    }
    await toggleSystemProxy(on);
  };

  const onTunToggle = async (on: boolean) => {
    if (on && !isTunModeAvailable) {
      requestPrivilegePrompt({ reason: 'tunNeedsService', restore: { enable_tun_mode: true } });
      return false;
    }
    const before = tunOn;
    client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, enable_tun_mode: on }));
    try {
      await patch({ enable_tun_mode: on });
    } catch (e) {
      client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, enable_tun_mode: before }));
      throw e;
    }
  };

  const uninstall = () =>
    uninstallServiceAndStartSidecar(() => reads.readRunState()).catch((e) => {
      pushNotice.error(e);
      return mutateSystemState().catch(() => {});
    });

  return (
    <div className="MuiBox-root" style={{ paddingRight: noRightPadding ? 0 : 8 }}>
      {showProxy && (
        <>
          <ProxySwitchRow
            target="settings.sections.system.toggles.systemProxy"
            label={t('settings.sections.proxyControl.fields.systemProxy')}
            active={indicator}
            highlight={indicator}
            infoTitle={t('settings.sections.proxyControl.tooltips.systemProxy')}
            onInfoClick={() => proxyDialog.current?.open()}
            onToggle={onProxyToggle}
            onError={onError}
          />
          <SystemProxyDialog ref={proxyDialog} />
        </>
      )}
      {showTun && (
        <>
          <ProxySwitchRow
            target="settings.sections.system.toggles.tunMode"
            label={t('settings.sections.proxyControl.fields.tunMode')}
            active={tunOn && isTunModeAvailable}
            highlight={tunOn && isTunModeAvailable}
            infoTitle={t('settings.sections.proxyControl.tooltips.tunMode')}
            onInfoClick={() => tunDialog.current?.open()}
            onToggle={onTunToggle}
            onError={onError}
            extraIcons={
              <>
                {!isTunModeAvailable && (
                  <Hint title={t('settings.sections.proxyControl.tooltips.tunUnavailable')} placement="top">
                    <WarningRounded
                      data-testid="tun-unavailable"
                      sx={{ color: 'warning.main', fontSize: 18, ml: 0.5 }}
                      aria-label={t('settings.sections.proxyControl.tooltips.tunUnavailable')}
                    />
                  </Hint>
                )}
                {runState.serviceUsable && (
                  <Hint title={t('settings.sections.proxyControl.actions.uninstallService')} placement="top">
                    <IconButton
                      size="small"
                      color="primary"
                      data-setting-target="service-uninstall"
                      aria-label={t('settings.sections.proxyControl.actions.uninstallService')}
                      onClick={() => void uninstall()}
                    >
                      <DeleteForeverRounded fontSize="inherit" />
                    </IconButton>
                  </Hint>
                )}
              </>
            }
          />
          <TunDialog ref={tunDialog} />
        </>
      )}
    </div>
  );
}
