// Decisions of the two service dialogs, apart from React.
import type { PendingFailure, RunStateView } from '../../services/cmds';
import type { PrivilegeReason, PrivilegeRequest } from '../../services/privilege-prompt';

export type MigrationAction = 'install' | 'repair' | 'reinstall';

export interface MigrationView {
  needsAttention: boolean;
  action: MigrationAction;
  open: boolean;
  actionsDisabled: boolean;
  sidecarAllowed: boolean;
}

export function migrationView(
  rs: RunStateView | undefined,
  refreshFailed: boolean,
  busy: boolean,
  keptOpen: boolean,
): MigrationView {
  const needsAttention = refreshFailed || !!rs?.serviceNeedsAttention;
  let action: MigrationAction;
  if (rs?.pendingAction === 'install') action = 'install';
  else if (refreshFailed || rs?.service === 'unavailable') action = 'repair';
  else if (rs?.service === 'notInstalled') action = 'install';
  else action = 'reinstall';
  const actionsDisabled = busy || !rs || rs.opInFlight || rs.service === 'unknown';
  const sidecarAllowed =
    !!rs &&
    !refreshFailed &&
    ((rs.pendingAction === 'install' && (rs.mode === 'NotRunning' || rs.mode === 'Sidecar')) ||
      (!rs.pendingAction &&
        !rs.sidecarAllowed &&
        rs.mode === 'NotRunning' &&
        ['notInstalled', 'versionMismatch', 'unavailable'].includes(rs.service)));
  return { needsAttention, action, open: busy || keptOpen || needsAttention, actionsDisabled, sidecarAllowed };
}

export type PromptPlan = 'installAndRestart' | 'reinstallAndRestart' | 'restartOnly';

export const planOf: Record<PrivilegeReason, PromptPlan> = {
  zuzudoduRefused: 'installAndRestart',
  zuzudoduSidecarReady: 'restartOnly',
  tunNeedsService: 'installAndRestart',
  serviceLocationRefused: 'reinstallAndRestart',
  serviceNotAutoStarted: 'reinstallAndRestart',
};

const failureReasons: Record<string, PrivilegeReason> = {
  ZUZUDODU_PRIVILEGE_REQUIRED: 'zuzudoduRefused',
  ZUZUDODU_SIDECAR_WHILE_SERVICE_READY: 'zuzudoduSidecarReady',
};

const restoreOf: Record<string, PrivilegeRequest['restore']> = {
  systemProxyEnable: { enable_system_proxy: true },
  systemProxyDisable: { enable_system_proxy: false },
};

export interface ShownPrompt {
  request: PrivilegeRequest;
  // The failure it comes from, to be remembered as dismissed when closed.
  failure?: PendingFailure;
}

// A request in the slot wins; otherwise the first undismissed failure of the two codes.
export function shownPrompt(
  slot: PrivilegeRequest | null,
  failures: PendingFailure[],
  dismissed: Map<string, number>,
): ShownPrompt | null {
  if (slot) return { request: slot };
  const f = failures.find((x) => failureReasons[x.code] && x.sequence > (dismissed.get(x.code) ?? -Infinity));
  if (!f) return null;
  const restore = f.operation ? restoreOf[f.operation] : undefined;
  return { request: { reason: failureReasons[f.code], ...(restore ? { restore } : {}) }, failure: f };
}

export function isAdminSidecar(plan: PromptPlan, rs: RunStateView | undefined, mac: boolean): boolean {
  return (
    plan !== 'reinstallAndRestart' &&
    !mac &&
    rs?.mode === 'Sidecar' &&
    rs.isAdmin &&
    rs.sidecarAllowed &&
    rs.service === 'unavailable'
  );
}
