import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import * as shell from '../test/fake-shell';
import type { PendingFailure, RunStateView } from '../services/cmds';
import { pendingFailure } from '../test/records';
import { renderNoticeText } from '../services/failure';
import { changeLanguage, t } from '../services/i18n';
import { getNotices, resetNoticesForTest } from '../services/notice';
import { useDiskLocales } from '../test/locales';
import { type AppAction, appReducer, createStoreReads, initialAppState } from './app-store';
import { createStartupErrorReader, createStatusHandler, refreshEvents, startEventHub } from './event-hub';
import { createPendingFailureNotifier } from './failure-notices';
import { shownPrompt } from '../components/service/service-logic';

const rs = (mode: string) => ({ mode }) as RunStateView;
const flush = () => vi.advanceTimersByTimeAsync(0);

function hub(extra: Partial<Parameters<typeof startEventHub>[0]> = {}) {
  const revalidated: string[][] = [];
  const actions: AppAction[] = [];
  const statuses: string[] = [];
  const reads = {
    readRunState: vi.fn(async () => undefined),
    runStateArrived: vi.fn(),
    readPendingFailures: vi.fn(async () => {}),
    stale: vi.fn(),
  };
  const stop = startEventHub({
    listen: async (event, h) => shell.listen(event, (e) => h(e.payload)),
    revalidate: async (keys) => void revalidated.push(keys),
    dispatch: (a) => actions.push(a),
    reads,
    handleStatus: (s) => void statuses.push(s),
    ...extra,
  });
  return { revalidated, actions, statuses, reads, stop };
}

beforeEach(() => {
  vi.useFakeTimers();
  shell.resetShell();
  resetNoticesForTest();
});
afterEach(() => vi.useRealTimers());

describe('event hub', () => {
  it('collects the queued one-shot notices once every listener is in, in order', async () => {
    const h = hub();
    await flush();
    expect(shell.listenedEvents().sort()).toEqual(
      [
        ...Object.keys(refreshEvents),
        'pelmar://notice-message',
        'profile-changed',
        'pelmar://timer-updated',
        'profile-update-started',
        'profile-update-completed',
        'pelmar://run-state-changed',
        'pelmar://pending-failures-changed',
        'pelmar://test-all',
      ].sort(),
    );
    expect(h.reads.readRunState).toHaveBeenCalledTimes(1);
    expect(h.revalidated).toEqual([['getPelmarConfig']]);
    expect(h.statuses).toEqual([
      'dns_override::auto_disabled',
      'enhance::discarded_keys',
      'service_core::sidecar_fallback',
      'service_core::repair_required',
      'service_core::app_data_not_owned',
      'core_start::error',
    ]);
    h.stop();
    expect(shell.listenedEvents()).toEqual([]);
  });

  it('revalidates the keys of each refresh event', async () => {
    const h = hub();
    await flush();
    h.revalidated.length = 0;
    shell.fire('pelmar://refresh-pelmar-config');
    shell.fire('pelmar://refresh-proxy-config');
    shell.fire('profile-update-completed', { uid: 'u1' });
    expect(h.revalidated).toEqual([['getPelmarConfig', 'getSystemProxy', 'getAutoProxy'], ['getProxyView'], ['getProfiles']]);
    expect(h.actions).toEqual([{ type: 'profileUpdate/completed', uid: 'u1' }]);
  });

  it('the same profile within 800 ms refreshes the list once', async () => {
    const h = hub();
    await flush();
    h.revalidated.length = 0;
    shell.fire('profile-changed', 'u1');
    await vi.advanceTimersByTimeAsync(500);
    shell.fire('profile-changed', 'u1');
    shell.fire('profile-changed', 'u2');
    await vi.advanceTimersByTimeAsync(900);
    shell.fire('profile-changed', 'u2');
    expect(h.revalidated).toEqual([['getProfiles'], ['getProfiles'], ['getProfiles']]);
  });

  it('a handler that throws does not stop the hub; an unknown status is only a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const handle = createStatusHandler({ navigate: () => {}, showStartupError: async () => {} });
    const h = hub({
      handleStatus: async (s, m) => {
        if (s === 'boom') throw new Error('bad');
        await handle(s, m);
      },
    });
    await flush();
    shell.fire('pelmar://notice-message', ['boom', '']);
    shell.fire('pelmar://notice-message', ['never_heard_of', 'x']);
    shell.fire('pelmar://notice-message', ['config_validate::yaml_syntax_error', 'line 3']);
    shell.fire('pelmar://notice-message', ['config_file::kept_aside', 'config.yaml could not be used']);
    shell.fire('pelmar://notice-message', ['backup_restore::unfinished', 'failed to move in b.yaml']);
    await flush();
    expect(error).toHaveBeenCalledWith('[通知处理] 失败:', expect.any(Error));
    expect(warn).toHaveBeenCalledWith('[event-hub] unknown notice status: never_heard_of');
    expect(getNotices().map((n) => n.content)).toEqual([
      {
        kind: 'key',
        key: 'shared.feedback.notices.prefixedRaw',
        params: { prefixKey: 'shared.feedback.validation.yamlSyntaxError', message: 'line 3' },
      },
      {
        kind: 'key',
        key: 'shared.feedback.notices.prefixedRaw',
        params: { prefixKey: 'shared.feedback.validation.configFileKept', message: 'config.yaml could not be used' },
      },
      {
        kind: 'key',
        key: 'shared.feedback.notices.prefixedRaw',
        params: { prefixKey: 'settings.feedback.notifications.restoreUnfinished', message: 'failed to move in b.yaml' },
      },
    ]);
    h.stop();
  });

  it('a registration that completes after teardown is dropped at once', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const h = hub({
      listen: async (event, handler) => {
        await gate;
        return shell.listen(event, (e) => handler(e.payload));
      },
    });
    h.stop();
    release();
    await flush();
    expect(shell.listenedEvents()).toEqual([]);
    expect(h.reads.readRunState).not.toHaveBeenCalled();
  });
});

describe('notice statuses', () => {
  it('mixed port fallback, subscription import and service owner notices', async () => {
    const paths: string[] = [];
    const handle = createStatusHandler({ navigate: (p) => paths.push(p), showStartupError: async () => {} });
    await handle('mixed_port::fallback', '7897,7898');
    await handle('import_sub_url::ok', '');
    shell.commands.set('take_service_owner_notice', () => 'sudo chown -R me ~/.local/share/x');
    await handle('service_core::app_data_not_owned', '');
    await handle('service_core::app_data_not_owned', '');
    expect(paths).toEqual(['/profile']);
    const list = getNotices();
    expect(list.map((n) => [n.type, n.content.kind === 'key' ? n.content.key : '', n.duration])).toEqual([
      ['info', 'settings.modals.ruruvPort.messages.automaticFallback', 5000],
      ['success', 'shared.feedback.notifications.subscription.importSuccess', 3000],
      ['warning', 'settings.feedback.notifications.ruruvService.appDataNotOwned', 0],
    ]);
    expect(list[0].content).toMatchObject({ params: { oldPort: '7897', newPort: '7898' } });
  });

  it('a save waiting behind a running update says what it waits for', async () => {
    const handle = createStatusHandler({ navigate: () => {}, showStartupError: async () => {} });
    for (const kind of ['config', 'core', 'settings', 'unheard-of']) await handle('config_update::waiting', kind);
    expect(getNotices().map((n) => [n.type, n.content.kind === 'key' ? n.content.key : ''])).toEqual([
      ['info', 'shared.feedback.notifications.configUpdate.waitingConfig'],
      ['info', 'shared.feedback.notifications.configUpdate.waitingCore'],
      ['info', 'shared.feedback.notifications.configUpdate.waitingSettings'],
      ['info', 'shared.feedback.notifications.configUpdate.waitingConfig'],
    ]);
  });

  it('TUN turned off after the core refused it says why, with the core reason when it gave one', async () => {
    useDiskLocales();
    await changeLanguage('en');
    const handle = createStatusHandler({ navigate: () => {}, showStartupError: async () => {} });
    await handle('tun_mode::core_refused', 'Start TUN listening error: configure tun interface: operation not permitted');
    await handle('tun_mode::core_refused', '');
    expect(getNotices().map((n) => [n.type, n.content.kind === 'key' ? renderNoticeText(n.content, t) : ''])).toEqual([
      [
        'error',
        'The core could not start TUN Mode, so it was turned off: Start TUN listening error: configure tun interface: operation not permitted',
      ],
      ['error', 'The core could not start TUN Mode, so it was turned off'],
    ]);
  });

  it('the discarded keys arrive as one text and are shown as they stand, once', async () => {
    const handle = createStatusHandler({ navigate: () => {}, showStartupError: async () => {} });
    const pending = ['dns, tun.stack'];
    shell.commands.set('take_discarded_keys_notice', () => pending.shift() ?? null);
    await handle('enhance::discarded_keys', '');
    await handle('enhance::discarded_keys', '');
    expect(getNotices().map((n) => [n.type, n.content])).toEqual([
      ['warning', { kind: 'key', key: 'settings.feedback.notifications.discardedKeys', params: { keys: 'dns, tun.stack' } }],
    ]);
  });
});

describe('store reads', () => {
  it('a run state that arrives by event wins over a read still running', async () => {
    let answer!: (v: RunStateView) => void;
    const state = { value: initialAppState() };
    const reads = createStoreReads((a) => (state.value = appReducer(state.value, a)), {
      getRuntimeState: () => new Promise((r) => (answer = r)),
      getSidecarFailure: async () => ({ revision: 0, detail: null }),
      getPendingFailures: async () => [],
    });
    const pending = reads.readRunState();
    reads.runStateArrived(rs('Service'));
    answer(rs('NotRunning'));
    await expect(pending).resolves.toEqual(rs('Service'));
    expect(state.value.runState).toEqual(rs('Service'));
  });

  it('an older failure read never overwrites a newer one', async () => {
    const answers: ((v: PendingFailure[]) => void)[] = [];
    const state = { value: initialAppState() };
    const reads = createStoreReads((a) => (state.value = appReducer(state.value, a)), {
      getRuntimeState: async () => rs('Sidecar'),
      getSidecarFailure: async () => ({ revision: 0, detail: null }),
      getPendingFailures: () => new Promise((r) => answers.push(r)),
    });
    const first = reads.readPendingFailures();
    const second = reads.readPendingFailures();
    answers[1]([pendingFailure({ code: 'B', detail: 'new', sequence: 2 })]);
    answers[0]([pendingFailure({ code: 'A', detail: 'old', sequence: 1 })]);
    await Promise.all([first, second]);
    expect(state.value.pendingFailures.map((f) => f.code)).toEqual(['B']);
  });

  it('a sidecar snapshot with an equal revision is ignored', () => {
    let s = appReducer(initialAppState(), { type: 'sidecarFailure/loaded', snapshot: { revision: 3, detail: 'a' } });
    s = appReducer(s, { type: 'sidecarFailure/loaded', snapshot: { revision: 3, detail: 'b' } });
    expect(s.sidecarFailure).toEqual({ revision: 3, detail: 'a' });
    const same = appReducer(s, { type: 'profileLoading/set', uids: [], loading: true });
    expect(same).toBe(s);
  });
});

describe('failure notices', () => {
  it('shows each pending failure once per sequence, never the privilege ones, nothing while hidden', async () => {
    let shown = false;
    const notify = createPendingFailureNotifier(async () => shown);
    const list = [
      pendingFailure({ code: 'CORE_START_FAILED', detail: 'exit 1', sequence: 1 }),
      pendingFailure({ code: 'ZUZUDODU_PRIVILEGE_REQUIRED', detail: 'x', sequence: 1 }),
    ];
    await notify(list);
    expect(getNotices()).toHaveLength(0);
    shown = true;
    await notify(list);
    await notify(list);
    expect(getNotices().map((n) => n.code)).toEqual(['CORE_START_FAILED']);
    await notify([pendingFailure({ code: 'CORE_START_FAILED', detail: 'exit 2', sequence: 2 })]);
    expect(getNotices().map((n) => [n.code, n.content])).toEqual([
      [
        'CORE_START_FAILED',
        {
          kind: 'key',
          key: 'shared.feedback.notices.prefixedRaw',
          params: { prefixKey: 'settings.feedback.errors.ruruv.startFailed', message: 'exit 2' },
        },
      ],
    ]);
  });

  it('a system-proxy write the desktop refused shows its cause and offers no service', async () => {
    useDiskLocales();
    await changeLanguage('en');
    const notify = createPendingFailureNotifier(async () => true);
    const detail =
      "the desktop's proxy settings could not be written: the desktop did not keep the change of org.gnome.system.proxy " +
      '(the key "host" reads as before): there is no session bus to reach the settings service on (Could not connect)';
    const failures = [pendingFailure({ code: 'ZUZUDODU_SYSTEM_CALL_FAILED', detail, sequence: 1 })];
    await notify(failures);
    const shown = getNotices().map((n) => (n.content.kind === 'key' ? renderNoticeText(n.content, t, false) : ''));
    expect(shown).toEqual([`The system proxy could not be set: ${detail}`]);
    expect(shownPrompt(null, failures, new Map())).toBeNull();
  });

  it('the start-up error: newest answer only, once per text, none while the core runs', async () => {
    let running = false;
    shell.commands.set('get_core_startup_error', () => ({ kind: 'serviceCoreStopped', detail: 'exit 3' }));
    const reader = createStartupErrorReader(
      () => running,
      async () => true,
    );
    await reader.read();
    await reader.read();
    expect(getNotices()).toHaveLength(1);
    expect(getNotices()[0].content).toMatchObject({
      params: { prefixKey: 'settings.feedback.errors.ruruv.serviceCoreStopped', message: 'exit 3' },
    });
    running = true;
    shell.commands.set('get_core_startup_error', () => ({ kind: 'other', detail: 'exit 4' }));
    await reader.read();
    expect(getNotices()).toHaveLength(1);
  });
});
