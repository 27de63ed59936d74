// The two service-mode dialogs the layout keeps mounted on every page.
import { Alert, Box, LinearProgress, Typography } from '@mui/material';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';

import { usePendingFailures, useRunState, useStoreReads } from '../../providers/app-store';
import { usePelmar } from '../../providers/settings';
import {
  continueWithSidecar,
  installService,
  patchPelmarConfig,
  reinstallService,
  repairService,
  restartCore,
  type ServiceInstallOutcome,
} from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { clearPrivilegePrompt, currentPrivilegeRequest, subscribePrivilegePrompt } from '../../services/privilege-prompt';
import { useT } from '../../services/use-t';
import { isMacInterface } from '../../pages/settings/system-proxy-logic';
import { DialogFrame } from '../base/DialogFrame';
import { isAdminSidecar, migrationView, planOf, shownPrompt } from './service-logic';

const ACTIONS = 'settings.sections.proxyControl.actions.';
const MIGRATION = 'layout.components.serviceMigration';
const PRIVILEGE = 'layout.components.zuzudoduPrivilege';

const fallbackNotice = (reason: string) =>
  pushNotice.warning({ key: 'settings.feedback.notifications.ruruvService.permissionFallback', params: { reason } }, 0);

export function ServiceMigrationDialog() {
  const t = useT();
  const tMigration = useT(MIGRATION);
  const rs = useRunState();
  const reads = useStoreReads();
  const [busy, setBusy] = useState(false);
  const [keptOpen, setKeptOpen] = useState(false);
  const [refreshFailed, setRefreshFailed] = useState(false);
  const view = migrationView(rs, refreshFailed, busy, keptOpen);

  const reread = async () => {
    try {
      await reads.readRunState();
      setRefreshFailed(false);
      return true;
    } catch (e) {
      pushNotice.error(`${MIGRATION}.errors.refreshFailed`, e);
      setRefreshFailed(true);
      return false;
    }
  };

  const ok = async () => {
    setBusy(true);
    setKeptOpen(true);
    const action = view.action;
    const run = { install: installService, repair: repairService, reinstall: reinstallService }[action];
    let outcome: ServiceInstallOutcome | undefined;
    try {
      outcome = (await runMutation(() => run(), { id: `${action}-service`, errorNotice: false })).value;
    } catch (e) {
      pushNotice.error(`${MIGRATION}.errors.operationFailed`, e);
    }
    const fresh = await reread();
    if (!outcome || !fresh) return setBusy(false);
    if (outcome.status === 'sidecar') {
      setKeptOpen(false);
      setBusy(false);
      fallbackNotice(outcome.reason);
      return;
    }
    let restarted = true;
    try {
      await runMutation(() => restartCore(), { id: 'restart-core', errorNotice: false });
    } catch (e) {
      restarted = false;
      pushNotice.error(`${MIGRATION}.errors.restartFailed`, e);
    }
    const again = await reread();
    if (restarted && again) {
      setKeptOpen(false);
      pushNotice.success(`${MIGRATION}.messages.updated`);
    }
    setBusy(false);
  };

  const sidecar = async () => {
    setBusy(true);
    setKeptOpen(true);
    let failure: unknown;
    let failed = false;
    try {
      await runMutation(() => continueWithSidecar(), { id: 'continue-with-sidecar', errorNotice: false });
    } catch (e) {
      failure = e;
      failed = true;
    }
    const fresh = await reread();
    if (failed) pushNotice.error(`${MIGRATION}.errors.sidecarFailed`, failure);
    else if (fresh) setKeptOpen(false);
    setBusy(false);
  };

  const okLabel = {
    install: `${ACTIONS}installService`,
    repair: `${ACTIONS}repairService`,
    reinstall: `${ACTIONS}reinstallService`,
  }[view.action];
  const waiting = view.actionsDisabled || !view.needsAttention;
  const message = waiting
    ? `${MIGRATION}.messages.checking`
    : view.action === 'reinstall'
      ? `${MIGRATION}.messages.versionMismatch`
      : `${MIGRATION}.messages.unavailable`;
  return (
    <DialogFrame
      open={view.open}
      title={tMigration('title')}
      okBtn={t(okLabel)}
      cancelBtn={t(`${ACTIONS}continueWithSidecar`)}
      disableOk={view.actionsDisabled}
      disableCancel={view.actionsDisabled || !view.sidecarAllowed}
      loading={busy}
      onOk={() => void ok()}
      onCancel={() => void sidecar()}
    >
      <Box sx={{ width: 420, maxWidth: '100%' }} data-testid="service-migration">
        <Alert severity="warning">{t(message)}</Alert>
      </Box>
    </DialogFrame>
  );
}

type Phase = 'idle' | 'installing' | 'restarting' | 'applying';

export function PrivilegePrompt() {
  const t = useT();
  const tPrivilege = useT(PRIVILEGE);
  const slot = useSyncExternalStore(subscribePrivilegePrompt, currentPrivilegeRequest);
  const failures = usePendingFailures();
  const reads = useStoreReads();
  const { mutate } = usePelmar();
  const dismissed = useRef(new Map<string, number>());
  const [, redraw] = useState(0);
  const [phase, setPhase] = useState<Phase>('idle');
  const shown = shownPrompt(slot, failures, dismissed.current);
  const latest = useRef(shown);
  if (shown) latest.current = shown;
  const current = shown ?? latest.current;

  const close = () => {
    clearPrivilegePrompt();
    if (current?.failure) dismissed.current.set(current.failure.code, current.failure.sequence);
    redraw((n) => n + 1);
  };

  useEffect(() => {
    if (!shown) setPhase('idle');
  }, [shown]);

  if (!current) return null;
  const { request } = current;
  const plan = planOf[request.reason];

  const ok = async () => {
    try {
      if (plan !== 'restartOnly') {
        setPhase('installing');
        const run = plan === 'reinstallAndRestart' ? reinstallService : installService;
        const id = plan === 'reinstallAndRestart' ? 'reinstall-service' : 'install-service';
        const { value } = await runMutation(() => run(), { id, errorNotice: false });
        if (value?.status === 'sidecar') {
          fallbackNotice(value.reason);
          close();
          return;
        }
      }
      setPhase('restarting');
      await runMutation(() => restartCore(), { id: 'restart-core', errorNotice: false });
      const rs = await reads.readRunState();
      const adminSidecar = isAdminSidecar(plan, rs, isMacInterface());
      if (rs?.mode === 'Service' || adminSidecar) {
        if (request.restore) {
          setPhase('applying');
          const restore = request.restore;
          await runMutation(() => patchPelmarConfig(restore), { id: 'zuzudodu-privilege-restore', errorNotice: false });
          await mutate().catch(() => {});
        }
        if (!adminSidecar) {
          const text =
            plan === 'reinstallAndRestart'
              ? `${MIGRATION}.messages.updated`
              : request.restore
                ? `${PRIVILEGE}.messages.applied`
                : `${PRIVILEGE}.messages.installedCheck`;
          pushNotice.success(text);
        }
        close();
      } else {
        pushNotice.error(`${PRIVILEGE}.messages.notThroughService`);
      }
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setPhase('idle');
    }
  };

  const reasonKey = `${PRIVILEGE}.reasons.${request.reason}`;
  const okLabel =
    plan === 'installAndRestart'
      ? `${ACTIONS}installService`
      : plan === 'reinstallAndRestart'
        ? `${ACTIONS}reinstallService`
        : `${ACTIONS}switchToServiceMode`;
  const busy = phase !== 'idle';
  return (
    <DialogFrame
      open={shown !== null}
      title={t(`${reasonKey}.title`)}
      okBtn={t(okLabel)}
      cancelBtn={tPrivilege('later')}
      loading={busy}
      disableCancel={false}
      onOk={() => void (busy ? undefined : ok())}
      onCancel={() => !busy && close()}
      onClose={() => !busy && close()}
    >
      <Box sx={{ width: 420, maxWidth: '100%' }} data-testid="privilege-prompt">
        {busy && <LinearProgress sx={{ mb: 1.5 }} />}
        <Alert severity={busy ? 'info' : 'warning'}>{t(busy ? `${PRIVILEGE}.phases.${phase}` : `${reasonKey}.message`)}</Alert>
        {!busy && request.reason === 'zuzudoduRefused' && (
          <Typography variant="body2" sx={{ mt: 1, color: 'text.secondary' }}>
            {tPrivilege('alternative')}
          </Typography>
        )}
      </Box>
    </DialogFrame>
  );
}

export function ServicePrompts() {
  return (
    <>
      <ServiceMigrationDialog />
      <PrivilegePrompt />
    </>
  );
}
