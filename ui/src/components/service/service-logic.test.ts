import { describe, expect, it } from 'vitest';

import { notRunningState } from '../../providers/core-hooks';
import type { FailedOperation, RunStateView } from '../../services/cmds';
import { pendingFailure } from '../../test/records';
import { isAdminSidecar, migrationView, shownPrompt } from './service-logic';

const rs = (over: Partial<RunStateView> = {}): RunStateView => ({
  ...notRunningState,
  mode: 'Sidecar',
  service: 'ready',
  ...over,
});

describe('service-migration dialog', () => {
  it('stays closed before the first run-state read', () => {
    expect(migrationView(undefined, false, false, false)).toMatchObject({ open: false, actionsDisabled: true });
  });

  it('after a failed re-read stays open with repair and without the sidecar button', () => {
    const v = migrationView(rs({ service: 'notInstalled', mode: 'NotRunning' }), true, false, false);
    expect(v).toMatchObject({ open: true, action: 'repair', sidecarAllowed: false, actionsDisabled: false });
  });

  it.each([
    [{ serviceNeedsAttention: true, pendingAction: 'install', mode: 'Sidecar', service: 'versionMismatch' }, 'install', true],
    [{ serviceNeedsAttention: true, service: 'unavailable', mode: 'NotRunning' }, 'repair', true],
    [{ serviceNeedsAttention: true, service: 'notInstalled', mode: 'NotRunning', sidecarAllowed: true }, 'install', false],
    [{ serviceNeedsAttention: true, service: 'versionMismatch', mode: 'NotRunning' }, 'reinstall', true],
    [{ serviceNeedsAttention: true, service: 'versionMismatch', mode: 'Sidecar' }, 'reinstall', false],
  ])('%j gives %s, sidecar allowed %s', (over, action, sidecar) => {
    expect(migrationView(rs(over as Partial<RunStateView>), false, false, false)).toMatchObject({
      open: true,
      action,
      sidecarAllowed: sidecar,
    });
  });

  it('hides the actions while an operation runs or the service is unknown', () => {
    expect(migrationView(rs({ serviceNeedsAttention: true, opInFlight: true }), false, false, false).actionsDisabled).toBe(true);
    expect(migrationView(rs({ serviceNeedsAttention: true, service: 'unknown' }), false, false, false).actionsDisabled).toBe(
      true,
    );
    expect(migrationView(rs({ serviceNeedsAttention: true }), false, true, false)).toMatchObject({
      actionsDisabled: true,
      open: true,
    });
  });

  it('is kept open after an action until it succeeds', () => {
    expect(migrationView(rs(), false, false, true).open).toBe(true);
    expect(migrationView(rs(), false, false, false).open).toBe(false);
  });
});

describe('privilege prompt', () => {
  const failure = (code: string, sequence: number, operation: FailedOperation = 'systemProxyGuard') =>
    pendingFailure({ code, sequence, operation });

  it('prefers the request in the slot over a failure', () => {
    const shown = shownPrompt(
      { reason: 'tunNeedsService', restore: { enable_tun_mode: true } },
      [failure('ZUZUDODU_PRIVILEGE_REQUIRED', 1)],
      new Map(),
    );
    expect(shown).toEqual({ request: { reason: 'tunNeedsService', restore: { enable_tun_mode: true } } });
  });

  it('derives the request and its restore from the first undismissed failure', () => {
    const failures = [
      failure('OTHER', 9),
      failure('ZUZUDODU_PRIVILEGE_REQUIRED', 3, 'systemProxyEnable'),
      failure('ZUZUDODU_SIDECAR_WHILE_SERVICE_READY', 4, 'systemProxyGuard'),
    ];
    expect(shownPrompt(null, failures, new Map())?.request).toEqual({
      reason: 'zuzudoduRefused',
      restore: { enable_system_proxy: true },
    });
    const dismissed = new Map([['ZUZUDODU_PRIVILEGE_REQUIRED', 3]]);
    expect(shownPrompt(null, failures, dismissed)?.request).toEqual({ reason: 'zuzudoduSidecarReady' });
    dismissed.set('ZUZUDODU_SIDECAR_WHILE_SERVICE_READY', 4);
    expect(shownPrompt(null, failures, dismissed)).toBeNull();
    // A newer failure of a dismissed code shows again.
    expect(shownPrompt(null, [failure('ZUZUDODU_PRIVILEGE_REQUIRED', 5, 'systemProxyDisable')], dismissed)?.request).toEqual({
      reason: 'zuzudoduRefused',
      restore: { enable_system_proxy: false },
    });
  });

  it('takes an admin sidecar only on Windows, outside reinstall, with the service unavailable', () => {
    const admin = rs({ mode: 'Sidecar', isAdmin: true, sidecarAllowed: true, service: 'unavailable' });
    expect(isAdminSidecar('installAndRestart', admin, false)).toBe(true);
    expect(isAdminSidecar('reinstallAndRestart', admin, false)).toBe(false);
    expect(isAdminSidecar('installAndRestart', admin, true)).toBe(false);
    expect(isAdminSidecar('installAndRestart', { ...admin, service: 'ready' }, false)).toBe(false);
  });
});
