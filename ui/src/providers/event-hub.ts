// Backend events become cache refreshes, store actions and notices.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';

import { getCurrentWindow, listen } from '../shell';
import * as cmds from '../services/cmds';
import { pushNotice, dismissNotice } from '../services/notice';
import { type PrivilegeReason, requestPrivilegePrompt } from '../services/privilege-prompt';
import { revalidateAll } from '../services/query';
import type { QueryClient } from '@tanstack/react-query';
import { type AppAction, type StoreReads, useStoreDispatch, useStoreReads, useRunState } from './app-store';

export const refreshEvents: Record<string, string[]> = {
  'pelmar://refresh-ruruv-config': [
    'getProxyView',
    'getVersion',
    'getRuruvConfig',
    'getRuruvInfo',
    'getRuruvMode',
    'getRuntimeConfig',
    'getRules',
    'getRuleProviders',
  ],
  'pelmar://refresh-pelmar-config': ['getPelmarConfig', 'getSystemProxy', 'getAutoProxy'],
  'pelmar://refresh-profiles': ['getProfiles'],
  'pelmar://refresh-proxy-config': ['getProxyView'],
};

const PROFILE_CHANGED_QUIET_MS = 800;

export interface HubDeps {
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void | Promise<void>>;
  revalidate: (keys: string[]) => Promise<unknown>;
  dispatch: (a: AppAction) => void;
  reads: StoreReads;
  handleStatus: (status: string, message: string) => Promise<void> | void;
  onRunStateEvent?: (rs: cmds.RunStateView) => void;
  onFocus?: (handler: (focused: boolean) => void) => Promise<() => void | Promise<void>>;
  now?: () => number;
}

// Registers every listener; once all are in, collects what the backend queued before the
// window existed. Returns the teardown.
export function startEventHub(deps: HubDeps): () => void {
  const now = deps.now ?? Date.now;
  let alive = true;
  const unsubs: (() => void | Promise<void>)[] = [];
  let lastProfile: { uid: unknown; at: number } | undefined;
  const safeStatus = async (status: string, message: string) => {
    try {
      await deps.handleStatus(status, message);
    } catch (e) {
      console.error('[通知处理] 失败:', e);
    }
  };
  const handlers: Record<string, (payload: unknown) => void> = {
    'pelmar://notice-message': (p) => {
      const [status, message] = Array.isArray(p) ? p : [String(p), ''];
      void safeStatus(String(status), String(message ?? ''));
    },
    'profile-changed': (uid) => {
      const at = now();
      if (lastProfile && lastProfile.uid === uid && at - lastProfile.at < PROFILE_CHANGED_QUIET_MS) return;
      lastProfile = { uid, at };
      void deps.revalidate(['getProfiles']);
    },
    'pelmar://timer-updated': (uid) => deps.dispatch({ type: 'profileUpdate/timerTick', uid: String(uid) }),
    'profile-update-started': (p) => deps.dispatch({ type: 'profileUpdate/started', uid: String((p as { uid: string }).uid) }),
    'profile-update-completed': (p) => {
      deps.dispatch({ type: 'profileUpdate/completed', uid: String((p as { uid: string }).uid) });
      void deps.revalidate(['getProfiles']);
    },
    'pelmar://run-state-changed': (p) => {
      const rs = p as cmds.RunStateView;
      deps.reads.runStateArrived(rs);
      deps.onRunStateEvent?.(rs);
    },
    'pelmar://pending-failures-changed': () => void deps.reads.readPendingFailures(),
    'pelmar://test-all': () => deps.dispatch({ type: 'testAll/requested' }),
  };
  for (const [event, keys] of Object.entries(refreshEvents)) {
    handlers[event] = () => void deps.revalidate(keys);
  }
  const register = (p: Promise<() => void | Promise<void>>) =>
    p.then((u) => {
      if (alive) unsubs.push(u);
      else void u();
    });
  const registrations = Object.entries(handlers).map(([event, h]) =>
    register(
      deps.listen(event, (payload) => {
        try {
          h(payload);
        } catch (e) {
          console.error(`[event-hub] ${event} handler failed:`, e);
        }
      }),
    ),
  );
  void Promise.allSettled(registrations).then(async () => {
    if (!alive) return;
    void deps.reads.readRunState().catch(() => {});
    void deps.revalidate(['getPelmarConfig']);
    void deps.reads.readPendingFailures();
    for (const s of [
      'dns_override::auto_disabled',
      'enhance::discarded_keys',
      'service_core::sidecar_fallback',
      'service_core::repair_required',
      'service_core::app_data_not_owned',
      'core_start::error',
    ]) {
      await safeStatus(s, '');
    }
    if (alive && deps.onFocus) {
      await register(deps.onFocus((focused) => focused && void safeStatus('core_start::error', '')));
    }
  });
  return () => {
    alive = false;
    for (const u of unsubs.splice(0)) void Promise.resolve(u()).catch(() => {});
  };
}

export interface StatusContext {
  navigate: (path: string) => void;
  requestPrivilegePrompt?: (reason: string) => void;
  showStartupError: () => Promise<void>;
}

let ownerNoticeId: number | undefined;

export function createStatusHandler(ctx: StatusContext) {
  const withMessage = (type: 'success' | 'error' | 'info', text: string, message: string) =>
    message ? pushNotice[type](text, message) : pushNotice[type](text);
  const simple: Record<string, (m: string) => void> = {
    'tun_mode::auto_disabled': () => pushNotice.info('settings.feedback.notifications.tun.autoDisabled'),
    'tun_mode::auto_disable_failed': () => pushNotice.error('settings.feedback.notifications.tun.autoDisableFailed'),
    'tun_mode::core_refused': (m) => withMessage('error', 'settings.feedback.notifications.tun.coreRefused', m),
    'app_restart::core_stop_failed': (m) => withMessage('error', 'settings.feedback.errors.ruruv.restartCancelled', m),
    'app_quit::core_stop_failed': (m) => withMessage('error', 'settings.feedback.errors.ruruv.quitCancelled', m),
    update_with_ruruv_proxy: (m) => withMessage('success', 'shared.feedback.notifications.subscription.updateWithProxy', m),
    update_failed_even_with_ruruv: (m) =>
      withMessage('error', 'shared.feedback.notifications.subscription.updateFailedWithProxy', m),
    'reactivate_profiles::error': (m) => pushNotice.error(m),
    update_failed: (m) => pushNotice.error(m),
    'set_config::error': (m) => pushNotice.error(m),
    'config_validate::boot_error': (m) => withMessage('error', 'shared.feedback.validation.config.bootFailed', m),
    'config_validate::error': (m) => withMessage('error', 'shared.feedback.validation.config.failed', m),
    'config_validate::process_terminated': () => pushNotice.error('shared.feedback.validation.config.processTerminated'),
    'config_validate::script_error': (m) => withMessage('error', 'shared.feedback.validation.scriptError', m),
    'config_validate::script_syntax_error': (m) => withMessage('error', 'shared.feedback.validation.scriptSyntaxError', m),
    'config_validate::script_missing_main': (m) => withMessage('error', 'shared.feedback.validation.scriptMissingMain', m),
    'config_validate::file_not_found': (m) => withMessage('error', 'shared.feedback.validation.fileNotFound', m),
    'config_validate::yaml_syntax_error': (m) => withMessage('error', 'shared.feedback.validation.yamlSyntaxError', m),
    'config_validate::yaml_read_error': (m) => withMessage('error', 'shared.feedback.validation.yamlReadError', m),
    'config_validate::yaml_mapping_error': (m) => withMessage('error', 'shared.feedback.validation.yamlMappingError', m),
    'config_validate::merge_syntax_error': (m) => withMessage('error', 'shared.feedback.validation.mergeSyntaxError', m),
    'config_validate::merge_mapping_error': (m) => withMessage('error', 'shared.feedback.validation.mergeMappingError', m),
    'config_file::kept_aside': (m) => withMessage('error', 'shared.feedback.validation.configFileKept', m),
    'backup_restore::unfinished': (m) => withMessage('error', 'settings.feedback.notifications.restoreUnfinished', m),
    'config_core::change_success': (m) => withMessage('success', 'settings.feedback.notifications.ruruv.changeSuccess', m),
    'config_core::change_error': (m) => withMessage('error', 'settings.feedback.notifications.ruruv.changeFailed', m),
    // A save waiting behind a running update; its answer follows when the update ends.
    'config_update::waiting': (m) =>
      pushNotice.info(
        m === 'core'
          ? 'shared.feedback.notifications.configUpdate.waitingCore'
          : m === 'settings'
            ? 'shared.feedback.notifications.configUpdate.waitingSettings'
            : 'shared.feedback.notifications.configUpdate.waitingConfig',
      ),
    'mixed_port::fallback': (m) => {
      const [oldPort, newPort] = m.split(',').map((s) => s.trim());
      pushNotice.info({ key: 'settings.modals.ruruvPort.messages.automaticFallback', params: { oldPort, newPort } });
    },
    'mixed_port::fallback_error': (m) =>
      pushNotice.error({ key: 'settings.feedback.errors.mixedPortFallbackFailed', params: { error: m } }),
  };
  return async (status: string, message: string) => {
    if (status === 'info') {
      if (message) pushNotice.info(message);
      return;
    }
    if (status === 'import_sub_url::ok') {
      ctx.navigate('/profile');
      pushNotice.success('shared.feedback.notifications.subscription.importSuccess');
      return;
    }
    if (status === 'import_sub_url::error') {
      ctx.navigate('/profile');
      pushNotice.error(message);
      return;
    }
    if (simple[status]) return simple[status](message);
    switch (status) {
      case 'core_start::error':
        return ctx.showStartupError();
      case 'service_core::repair_required':
        if (await cmds.takeServiceRepairNotice()) ctx.requestPrivilegePrompt?.('serviceLocationRefused');
        return;
      case 'service_core::app_data_not_owned': {
        const command = await cmds.takeServiceOwnerNotice();
        if (!command) return;
        if (ownerNoticeId !== undefined) dismissNotice(ownerNoticeId);
        ownerNoticeId = pushNotice.warning(
          { key: 'settings.feedback.notifications.ruruvService.appDataNotOwned', params: { command } },
          0,
        );
        return;
      }
      case 'service_core::sidecar_fallback': {
        const n = await cmds.takeServiceFallbackNotice();
        if (!n) return;
        if (n.kind === 'coreRejected') {
          pushNotice.warning(
            { key: 'settings.feedback.notifications.ruruvService.permissionFallback', params: { reason: n.reason } },
            0,
          );
        } else if (n.kind === 'notAutoStarted') {
          ctx.requestPrivilegePrompt?.('serviceNotAutoStarted');
        } else {
          pushNotice.warning('settings.feedback.notifications.ruruvService.sidecarFallback');
        }
        return;
      }
      case 'dns_override::auto_disabled':
        if (await cmds.takeDnsOverrideNotice()) {
          pushNotice.info('settings.feedback.notifications.dns.overrideAutoDisabled');
        }
        return;
      case 'enhance::discarded_keys': {
        const keys = await cmds.takeDiscardedKeysNotice();
        if (keys) pushNotice.warning({ key: 'settings.feedback.notifications.discardedKeys', params: { keys } });
        return;
      }
      default:
        console.warn(`[event-hub] unknown notice status: ${status}`);
    }
  };
}

async function windowShown(): Promise<boolean> {
  try {
    const w = getCurrentWindow();
    const [visible, minimized] = await Promise.all([w.isVisible(), w.isMinimized()]);
    return visible && !minimized;
  } catch {
    // Without the window's answer the notice still matters more than the check.
    return true;
  }
}

// The start-up error is read often; only the newest answer counts, and a running core
// makes any earlier answer moot.
export function createStartupErrorReader(isRunning: () => boolean, shown = windowShown) {
  let seq = 0;
  let answered = 0;
  let lastShown: string | undefined;
  return {
    forget() {
      lastShown = undefined;
      answered = seq;
    },
    async read() {
      const mine = ++seq;
      const e = await cmds.getCoreStartupError().catch((err) => {
        console.error('[event-hub] core start-up error could not be read:', err);
        return undefined;
      });
      if (e === undefined || mine < answered || isRunning()) return;
      answered = mine;
      if (e === null) {
        lastShown = undefined;
        return;
      }
      const id = `${e.kind}:${e.detail}`;
      if (!(await shown()) || id === lastShown) return;
      lastShown = id;
      const text =
        e.kind === 'serviceCoreStopped'
          ? 'settings.feedback.errors.ruruv.serviceCoreStopped'
          : 'settings.feedback.errors.ruruv.startFailed';
      pushNotice.error(text, e.detail);
    },
  };
}

export function useEventHub() {
  const client = useQueryClient();
  const dispatch = useStoreDispatch();
  const reads = useStoreReads();
  const navigate = useNavigate();
  const runState = useRunState();
  const runningRef = useRef(false);
  runningRef.current = runState !== undefined && runState.mode !== 'NotRunning';
  const navRef = useRef(navigate);
  navRef.current = navigate;
  useEffect(() => {
    const startup = createStartupErrorReader(() => runningRef.current);
    const handleStatus = createStatusHandler({
      navigate: (p) => navRef.current(p),
      requestPrivilegePrompt: (reason) => requestPrivilegePrompt({ reason: reason as PrivilegeReason }),
      showStartupError: () => startup.read(),
    });
    return startEventHub(hubDeps(client, dispatch, reads, handleStatus, (rs) => rs.mode !== 'NotRunning' && startup.forget()));
  }, [client, dispatch, reads]);
}

function hubDeps(
  client: QueryClient,
  dispatch: (a: AppAction) => void,
  reads: StoreReads,
  handleStatus: HubDeps['handleStatus'],
  onRunStateEvent: HubDeps['onRunStateEvent'],
): HubDeps {
  return {
    listen: (event, h) => listen(event, (e) => h(e.payload)),
    revalidate: (keys) => revalidateAll(keys, client),
    dispatch,
    reads,
    handleStatus,
    onRunStateEvent,
    onFocus: (h) => getCurrentWindow().onFocusChanged(h),
  };
}
