// The backend's commands as functions: names and argument names are fixed here only, and
// every call is typed by the backend's registry, so a changed command fails the type check.
import { Channel, invoke, type RawPart } from '../shell';
import type { CommandName, Commands } from './ipc-bindings.generated';
import { pushNotice } from './notice';

export type CommandArgs<N extends CommandName> = Commands[N]['args'];
export type CommandAnswer<N extends CommandName> = Commands[N]['answer'];
// The commands that may be called without arguments: none declared, or all of them optional.
export type BareCommand = { [N in CommandName]: Record<string, never> extends CommandArgs<N> ? N : never }[CommandName];

export function call<N extends BareCommand>(cmd: N): Promise<CommandAnswer<N>>;
export function call<N extends CommandName>(cmd: N, args: CommandArgs<N>): Promise<CommandAnswer<N>>;
export function call(cmd: CommandName, args?: Record<string, unknown>): Promise<unknown> {
  return invoke<unknown>(cmd, args);
}

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

// The wire's records, as the backend's registry describes them.
export type {
  CommandFailure,
  CoreFailure,
  CoreLogStreamLevel,
  DelayHistory as ProxyDelayHistory,
  DnsOverrideOutcome,
  DownloadEvent,
  FailedOperation,
  IconInfo,
  IPelmar,
  IPelmarTestItem,
  IPelmarTheme,
  IProfiles,
  InstallUpdateOutcome as InstallOutcome,
  JsonValue,
  ListenerTransport,
  ListenerProbeOutcome,
  LocalBackupFile,
  NetworkInterfaceView,
  NoticeStatus,
  PelmarEventPayloads,
  PendingFailure,
  PrfExtra,
  PrfItem,
  PrfOption,
  ProfileCreate,
  ProfilePatch,
  ProxyCapabilities,
  ProxyGroupView,
  ProxyMemberRef,
  ProxyMemberUnresolvedReason,
  ProxyNodeSource,
  ProxyNodeView,
  ProxyPortSettings,
  ProxyProviderView,
  ProxyViewV1,
  RunStateView,
  RuntimeLogs,
  SaveProxyPortsOutcome,
  ServiceFallbackNotice,
  ServiceInstallOutcome,
  SidecarFailureSnapshot,
  UnlockItem,
  ValidationOutcome,
  YamlMapping,
} from './ipc-bindings.generated';
import type {
  CoreLogStreamLevel,
  IconInfo,
  IPelmar,
  ListenerTransport,
  PrfOption,
  ProfileCreate,
  ProfilePatch,
  ProxyViewV1,
  SaveProxyPortsOutcome,
  UnlockItem,
  ValidationOutcome,
  WebDavFile as WireWebDavFile,
  YamlMapping,
} from './ipc-bindings.generated';

export interface LogEntry {
  time: string;
  type: string;
  payload: string;
}

// Settings.
export const getPelmarConfig = () => call('get_pelmar_config');
export const patchPelmarConfig = (payload: Partial<IPelmar>) => call('patch_pelmar_config', { payload });

// Run state and start-up failures.
export const getRuntimeState = () => call('get_runtime_state');
export const getPendingFailures = () => call('get_pending_failures');
export const getSidecarFailure = () => call('get_sidecar_failure');
export const getCoreStartupError = () => call('get_core_startup_error');
export const restartCore = () => call('restart_core');

// Service mode.
export const installService = () => call('install_service');
export const reinstallService = () => call('reinstall_service');
export const repairService = () => call('repair_service');
export const uninstallService = () => call('uninstall_service');
export const continueWithSidecar = () => call('continue_with_sidecar');

// The machine's addresses and the local HTTP server.
export const getSystemHostname = () => call('get_system_hostname');
export const getNetworkInterfacesInfo = () => call('get_network_interfaces_info');
export const getEmbeddedServerPort = () => call('get_embedded_server_port');

// One-shot notices the backend keeps for the interface.
export const takeServiceFallbackNotice = () => call('take_service_fallback_notice');
export const takeServiceRepairNotice = () => call('take_service_repair_notice');
export const takeServiceOwnerNotice = () => call('take_service_owner_notice');
export const takeDnsOverrideNotice = () => call('take_dns_override_notice');
export const takeDiscardedKeysNotice = () => call('take_discarded_keys_notice');

// Core data.
export const getRuruvInfo = () => call('get_ruruv_info');
export const getRuruvMode = () => call('get_ruruv_mode');
export const getRuntimeConfig = () => call('get_runtime_config');
export const getZuzUdodu = () => call('get_sys_proxy');
export const getAutoProxy = async () => {
  try {
    return await call('get_auto_proxy');
  } catch {
    return { enable: false, url: '' };
  }
};
export const getProfiles = () => call('get_profiles');

// The proxies page's snapshot as "get_proxy_view" answers it. Nodes are stored once in
// `records`; groups, providers and `standalone` refer to them by record id.

export async function getProxyView(): Promise<ProxyViewV1> {
  const view = await call('get_proxy_view');
  if (view?.schemaVersion !== 1) throw new Error(`Unsupported proxy view schema: ${view?.schemaVersion}`);
  return view;
}

async function withNoticeOnFailure(cmd: BareCommand, duration?: number) {
  try {
    await call(cmd);
  } catch (e) {
    pushNotice.error(e, duration);
  }
}
export const openAppDir = () => withNoticeOnFailure('open_app_dir');
export const openLogsDir = () => withNoticeOnFailure('open_logs_dir');
export const openCoreDir = () => withNoticeOnFailure('open_core_dir');
export const invokeUwpTool = () => withNoticeOnFailure('invoke_uwp_tool', 1500);

export async function syncRuntimeProviders() {
  try {
    await call('sync_runtime_providers');
  } catch (e) {
    console.warn('failed to queue the provider cache sync', e);
  }
}

function pad(n: number) {
  return String(n).padStart(2, '0');
}

export function formatLogTime(d: Date): string {
  return `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

const STRUCTURED = /time="(.*?)"\s+level=(.*?)\s+msg="(.*?)"/;

// The backend keeps one text per chunk of the core's output, and a chunk may hold several lines.
export function parseCoreLogLines(texts: string[]): LogEntry[] {
  const out: LogEntry[] = [];
  for (const line of texts.flatMap((t) => t.split(/\r?\n|\r/))) {
    const m = STRUCTURED.exec(line);
    if (m) {
      const when = new Date(m[1]);
      out.push({ time: Number.isNaN(when.getTime()) ? m[1] : formatLogTime(when), type: m[2], payload: m[3] });
      continue;
    }
    const parts = line.trim().split(/\s+/);
    if (parts.length < 3) continue;
    const rest = line.trim().replace(/^\S+\s+\S+\s+/, '');
    out.push({ time: parts[0], type: parts[1], payload: rest });
  }
  return out;
}

export const getRuruvLogs = async () => parseCoreLogLines(await call('get_ruruv_logs'));

// The core-API plugin, typed by the same registry.
export const getVersion = () => call('plugin:mihomo|get_version');
export const getBaseConfig = () => call('plugin:mihomo|get_base_config');
export const getRules = () => call('plugin:mihomo|get_rules');
export const getRuleProviders = () => call('plugin:mihomo|get_rule_providers');
export const closeAllConnections = () => call('plugin:mihomo|close_all_connections');
export const closeConnection = (connectionId: string) => call('plugin:mihomo|close_connection', { connectionId });
export const updateRuleProvider = (providerName: string) => call('plugin:mihomo|update_rule_provider', { providerName });
export const clearAllWsConnections = () => call('plugin:mihomo|clear_all_ws_connections');

export function versionText(v: { meta?: boolean; version?: string } | null | undefined): string {
  if (!v?.version) return '-';
  return v.meta ? `${v.version} Mihomo` : v.version;
}

export interface StreamMessage {
  type: 'Text';
  readonly data: string;
  // The message as the bridge decoded it, when it came as JSON rather than text.
  readonly value?: unknown;
  // Set on a raw stream's long message, which comes in parts as they arrive: `data` is this
  // part's text, and the texts of a message's first to last part join into its JSON text.
  readonly part?: RawPart['at'];
}

const isRawPart = (m: unknown): m is RawPart =>
  typeof m === 'object' && m !== null && typeof (m as RawPart).part === 'string' && 'at' in m;

// A decoded message is written back to text only for a reader that asks for text: the
// connection list, megabytes a second, is taken as decoded.
class DecodedMessage implements StreamMessage {
  readonly type = 'Text' as const;
  private text?: string;
  constructor(readonly value: unknown) {}
  get data() {
    this.text ??= JSON.stringify(this.value);
    return this.text;
  }
}

function normalise(m: unknown): StreamMessage {
  if (
    typeof m === 'object' &&
    m !== null &&
    (m as StreamMessage).type === 'Text' &&
    typeof (m as StreamMessage).data === 'string'
  ) {
    return m as StreamMessage;
  }
  if (typeof m === 'string') return { type: 'Text', data: m };
  return new DecodedMessage(m);
}

// A failure comes as a JSON string, small; anything else stays text.
function failureText(m: unknown): unknown {
  if (typeof m !== 'string' || !m.startsWith('"')) return m;
  try {
    return JSON.parse(m);
  } catch {
    return m;
  }
}

// One open core stream. The plugin keeps streams across page loads, so a fresh page tells it
// to drop whatever an earlier load left open; a stream opened before that drop is answered
// would be dropped with them, so every open waits for it.
export class CoreStream {
  static instances = new Set<CoreStream>();
  private static cleared: Promise<void> = Promise.resolve();
  closed = false;

  private constructor(
    readonly id: string,
    private readonly channel: Channel<unknown>,
    readonly listeners: Set<(m: StreamMessage) => void>,
  ) {}

  // A raw stream's messages keep their text, undecoded, unless they are a failure's string.
  private static async open(
    open: (onMessage: Channel<unknown>) => Promise<CommandAnswer<'plugin:mihomo|ws_traffic'>>,
    raw = false,
  ) {
    await CoreStream.cleared;
    const listeners = new Set<(m: StreamMessage) => void>();
    const channel = new Channel<unknown>(
      (m) => {
        const msg: StreamMessage =
          raw && isRawPart(m) ? { type: 'Text', data: m.part, part: m.at } : normalise(raw ? failureText(m) : m);
        for (const l of listeners) l(msg);
      },
      { raw },
    );
    let id: string;
    try {
      id = await open(channel);
    } catch (e) {
      channel.drop();
      throw e;
    }
    const s = new CoreStream(id, channel, listeners);
    CoreStream.instances.add(s);
    return s;
  }

  static connect_traffic = () => CoreStream.open((onMessage) => call('plugin:mihomo|ws_traffic', { onMessage }));
  static connect_memory = () => CoreStream.open((onMessage) => call('plugin:mihomo|ws_memory', { onMessage }));
  static connect_connections = () => CoreStream.open((onMessage) => call('plugin:mihomo|ws_connections', { onMessage }), true);
  static connect_connections_count = () =>
    CoreStream.open((onMessage) => call('plugin:mihomo|ws_connections_count', { onMessage }));
  static connect_logs = (level: CoreLogStreamLevel) =>
    CoreStream.open((onMessage) => call('plugin:mihomo|ws_logs', { level, onMessage }));

  addListener(cb: (m: StreamMessage) => void): () => void {
    this.listeners.add(cb);
    return () => this.listeners.delete(cb);
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    this.listeners.clear();
    CoreStream.instances.delete(this);
    this.channel.drop();
    try {
      await call('plugin:mihomo|ws_disconnect', { id: this.id, forceTimeout: 1000 });
    } catch {
      // The stream is gone either way.
    }
  }

  static get_all_instances() {
    return [...CoreStream.instances];
  }

  static cleanupAll() {
    const all = [...CoreStream.instances];
    CoreStream.cleared = (async () => {
      await Promise.all(all.map((s) => s.close()));
      CoreStream.instances.clear();
      await call('plugin:mihomo|clear_all_ws_connections').catch(() => {});
    })();
    return CoreStream.cleared;
  }

  // Settles once the latest drop of every stream has been answered.
  static whenCleared() {
    return CoreStream.cleared;
  }
}

// Core settings, the running core's uptime and node selection.
// The pages build core patches from plain YAML values, which their types hold as unknown.
export const patchRuruvConfig = (payload: Record<string, unknown>) =>
  call('patch_ruruv_config', { payload: payload as YamlMapping });
export const getAppUptime = () => call('get_app_uptime');

// The settings page's core section: listeners, tunnels, the DNS override, the core variant.
export type PortConflict = Extract<SaveProxyPortsOutcome, { status: 'conflict' }>;
export const saveProxyPorts = (settings: {
  mixedPort: number;
  socks: { enabled: boolean; port: number };
  http: { enabled: boolean; port: number };
  redir: { enabled: boolean; port: number };
  tproxy: { enabled: boolean; port: number };
}) => call('save_proxy_ports', { settings });
export const probeListener = (address: string, transports: ListenerTransport[]) =>
  call('probe_listener', { request: { address, transports } });
export const setDnsOverride = (profileUid: string, enabled: boolean, confirmation: string | null) =>
  call('set_dns_override', { profileUid, enabled, confirmation });
export const getDnsConfigContent = () => call('get_dns_config_content');
export const saveDnsConfig = (dnsConfig: YamlMapping) => call('save_dns_config', { dnsConfig });
export const validateDnsConfig = () => call('validate_dns_config');
export const applyDnsConfig = (apply: boolean) => call('apply_dns_config', { apply });
export const changeRuruvCore = (ruruvCore: string) => call('change_ruruv_core', { ruruvCore });
export const upgradeRuruvCore = (force: boolean) => call('upgrade_ruruv_core', { force });
export const updateGeo = () => call('plugin:mihomo|update_geo');
export const switchProxyNode = (groupName: string, proxyName: string, unfix: boolean) =>
  call('switch_proxy_node', { groupName, proxyName, unfix });

// Profiles.
const isValid = (o: ValidationOutcome | null | undefined) => o?.status === 'valid';

export const importProfile = (url: string, option?: PrfOption) =>
  call('import_profile', { url, option: option ?? { with_proxy: true } });
export const createProfile = (item: ProfileCreate, fileData?: string | null) =>
  call('create_profile', {
    item: {
      type: item.type,
      name: item.name,
      desc: item.desc,
      option: item.option,
      ...(item.type === 'remote' ? { url: item.url } : {}),
    },
    fileData: fileData ?? null,
  });
const PATCHED_FIELDS = ['type', 'name', 'desc', 'file', 'url', 'selected', 'extra', 'updated', 'option'] as const;
// Only the fields a patch may carry; an item read back holds more.
export const patchProfile = (index: string, profile: ProfilePatch) => {
  const sent: ProfilePatch = {};
  for (const f of PATCHED_FIELDS) if (profile[f] !== undefined) Object.assign(sent, { [f]: profile[f] });
  return call('patch_profile', { index, profile: sent });
};
export const patchProfilesConfig = (profiles: { current?: string | null }) =>
  call('patch_profiles_config', { profiles: { current: profiles.current } });
export const enhanceProfiles = async () => isValid(await call('enhance_profiles'));
export const viewProfile = (index: string) => call('view_profile', { index });
export const reorderProfile = (activeId: string, overId: string) => call('reorder_profile', { activeId, overId });
export const updateProfile = (index: string, option?: PrfOption | null) =>
  call('update_profile', { index, option: option ?? null });
export const deleteProfile = (index: string) => call('delete_profile', { index });
export const readProfileFile = (index: string) => call('read_profile_file', { index });
export const saveProfileFile = (index: string, fileData: string) => call('save_profile_file', { index, fileData });
export const getNextUpdateTime = (uid: string) => call('get_next_update_time', { uid });
export const getRuntimeYaml = () => call('get_runtime_yaml');
export const getRuntimeLogs = () => call('get_runtime_logs');
export const getNetworkInterfaces = () => call('get_network_interfaces');

// The proxies page: delays, selection, providers and the proxy chain.
export const patchRuruvMode = (payload: string) => call('patch_ruruv_mode', { payload });
export const delayProxyByName = (proxyName: string, testUrl: string, timeout: number) =>
  call('plugin:mihomo|delay_proxy_by_name', { proxyName, testUrl, timeout });
export const healthcheckNodeInProvider = (providerName: string, proxyName: string, testUrl: string, timeout: number) =>
  call('plugin:mihomo|healthcheck_node_in_provider', { providerName, proxyName, testUrl, timeout });
export const updateProxyProvider = (providerName: string) => call('plugin:mihomo|update_proxy_provider', { providerName });
export const selectNodeForGroup = (groupName: string, node: string) =>
  call('plugin:mihomo|select_node_for_group', { groupName, node });
export const recordSelectedNode = (groupName: string, node: string) => call('record_selected_node', { groupName, node });
export const downloadIconCache = (url: string, name: string) => call('download_icon_cache', { url, name });

// "invalid" and "skipped" answers are failures to the caller; null removes the chain.
export async function updateProxyChainConfigInRuntime(proxyChainConfig: string[] | null): Promise<ValidationOutcome> {
  const outcome = await call('update_proxy_chain_config_in_runtime', { proxyChainConfig });
  if (outcome?.status === 'invalid') throw new Error(outcome.message || 'invalid proxy chain');
  if (outcome?.status === 'skipped') throw new Error(`Proxy chain validation skipped: ${outcome.reason}`);
  return outcome;
}
export const getRuntimeProxyChainConfig = (proxyChainExitNode: string) =>
  call('get_runtime_proxy_chain_config', { proxyChainExitNode });

// The home page.
export const entryLightweightMode = () => call('entry_lightweight_mode');
export const getSystemInfo = () => call('get_system_info');

// The test page and the website tests card.
export const getUnlockItems = () => call('get_unlock_items');
// Each check's result arrives on `onItem` as it completes; the answer is the whole list.
export async function checkMediaUnlock(onItem: (item: UnlockItem) => void): Promise<UnlockItem[]> {
  const channel = new Channel<UnlockItem>(onItem);
  try {
    return await call('check_media_unlock', { onComplete: channel });
  } finally {
    channel.drop();
  }
}
export const checkMediaUnlockItem = (name: string) => call('check_media_unlock_item', { name });
export const testDelay = (url: string) => call('test_delay', { url });

// The application settings.
export const copyRuruvEnv = () => call('copy_ruruv_env');
export const openDevtools = () => call('open_devtools');
export const exitApp = () => call('exit_app');
export const restartApp = () => call('restart_app');
export const exportDiagnosticInfo = () => call('export_diagnostic_info');
export const getAppDir = () => call('get_app_dir');
export const copyIconFile = (path: string, iconInfo: IconInfo) => call('copy_icon_file', { path, iconInfo });

// Backups.
export const createLocalBackup = () => call('create_local_backup');
export const listLocalBackup = () => call('list_local_backup');
export const deleteLocalBackup = (filename: string) => call('delete_local_backup', { filename });
export const restoreLocalBackup = (filename: string) => call('restore_local_backup', { filename });
export const importLocalBackup = (source: string) => call('import_local_backup', { source });
export const exportLocalBackup = (filename: string, destination: string) =>
  call('export_local_backup', { filename, destination });
export const createWebdavBackup = () => call('create_webdav_backup');
export const saveWebdavConfig = (url: string, username: string, password: string) =>
  call('save_webdav_config', { url, username, password });
// A listed backup with the file name its address ends in.
export type WebDavFile = WireWebDavFile & { filename: string };
export async function listWebdavBackup(): Promise<WebDavFile[]> {
  const files = await call('list_webdav_backup');
  return files.map((f) => {
    const segments = f.href.split('/').filter((s) => s !== '');
    let name = segments[segments.length - 1] ?? '';
    try {
      name = decodeURIComponent(name);
    } catch {
      // A malformed escape keeps the raw segment.
    }
    return { ...f, filename: name };
  });
}
export const deleteWebdavBackup = (filename: string) => call('delete_webdav_backup', { filename });
export const restoreWebdavBackup = (filename: string) => call('restore_webdav_backup', { filename });

// The application update.
export const installUpdate = (version: string, onEvent: Channel<unknown>) => call('install_update', { version, onEvent });
export const cancelUpdateDownload = () => call('cancel_update_download');

// The platform's file dialogs.
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export const openFileDialog = (filters: DialogFilter[]) =>
  invoke<string | string[] | null>('plugin:dialog|open', { options: { multiple: false, directory: false, filters } });
export const saveFileDialog = (defaultPath: string) => invoke<string | null>('plugin:dialog|save', { options: { defaultPath } });
