// The backend's commands as functions: names and argument names are fixed here only.
import { Channel, invoke } from '../shell';
import { pushNotice } from './notice';

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

export interface IPelmar {
  language?: string;
  theme_mode?: 'light' | 'dark' | 'system';
  theme_setting?: IPelmarTheme;
  menu_order?: string[];
  menu_icon?: 'monochrome' | 'colorful' | 'disable';
  collapse_navbar?: boolean;
  traffic_graph?: boolean;
  enable_memory_usage?: boolean;
  notice_position?: string;
  proxy_auto_config?: boolean;
  proxy_host?: string;
  pelmar_mixed_port?: number;
  [k: string]: unknown;
}

export interface IPelmarTheme {
  primary_color?: string;
  secondary_color?: string;
  primary_text?: string;
  secondary_text?: string;
  info_color?: string;
  error_color?: string;
  warning_color?: string;
  success_color?: string;
  font_family?: string;
  css_injection?: string;
}

export interface RunStateView {
  mode: string;
  service: string;
  serviceUnavailableReason: string | null;
  pendingAction: string | null;
  sidecarAllowed: boolean;
  isAdmin: boolean;
  opInFlight: boolean;
  serviceUsable: boolean;
  tunCapable: boolean;
  serviceNeedsAttention: boolean;
}

export interface PendingFailure {
  code: string;
  detail: string;
  operation?: string | null;
  sequence: number;
}

export interface SidecarFailureSnapshot {
  revision: number;
  detail: string | null;
}

export interface LogEntry {
  time: string;
  type: string;
  payload: string;
}

// Settings.
export const getPelmarConfig = () => invoke<IPelmar>('get_pelmar_config');
export const patchPelmarConfig = (payload: Partial<IPelmar>) => invoke<void>('patch_pelmar_config', { payload });

// Run state and start-up failures.
export const getRuntimeState = () => invoke<RunStateView>('get_runtime_state');
export const getPendingFailures = () => invoke<PendingFailure[]>('get_pending_failures');
export const getSidecarFailure = () => invoke<SidecarFailureSnapshot>('get_sidecar_failure');
export const getCoreStartupError = () => invoke<{ kind: string; detail: string } | null>('get_core_startup_error');
export const restartCore = () => invoke<void>('restart_core');

// Service mode.
export type ServiceInstallOutcome = { status: 'installed' } | { status: 'sidecar'; reason: string };
export const installService = () => invoke<ServiceInstallOutcome>('install_service');
export const reinstallService = () => invoke<ServiceInstallOutcome>('reinstall_service');
export const repairService = () => invoke<ServiceInstallOutcome>('repair_service');
export const uninstallService = () => invoke<void>('uninstall_service');
export const continueWithSidecar = () => invoke<void>('continue_with_sidecar');

// The machine's addresses and the local HTTP server.
export interface NetworkInterfaceView {
  name: string;
  addr: ({ V4: { ip: string } } | { V6: { ip: string } })[];
  mac_addr?: string | null;
}
export const getSystemHostname = () => invoke<string>('get_system_hostname');
export const getNetworkInterfacesInfo = () => invoke<NetworkInterfaceView[]>('get_network_interfaces_info');
export const getEmbeddedServerPort = () => invoke<number>('get_embedded_server_port');

// One-shot notices the backend keeps for the interface.
export const takeServiceFallbackNotice = () => invoke<Record<string, unknown> | null>('take_service_fallback_notice');
export const takeServiceRepairNotice = () => invoke<unknown>('take_service_repair_notice');
export const takeServiceOwnerNotice = () => invoke<string | null>('take_service_owner_notice');
export const takeDnsOverrideNotice = () => invoke<unknown>('take_dns_override_notice');
export const takeDiscardedKeysNotice = () => invoke<string[] | null>('take_discarded_keys_notice');

// Core data.
export const getRuruvInfo = () => invoke<Record<string, unknown>>('get_ruruv_info');
export const getRuruvMode = () => invoke<string>('get_ruruv_mode');
export const getRuntimeConfig = () => invoke<Record<string, unknown>>('get_runtime_config');
export const getZuzUdodu = () => invoke<{ enable: boolean; server: string; bypass?: string }>('get_sys_proxy');
export const getAutoProxy = async () => {
  try {
    return await invoke<{ enable: boolean; url: string }>('get_auto_proxy');
  } catch {
    return { enable: false, url: '' };
  }
};
export const getProfiles = () => invoke<IProfiles>('get_profiles');

// The proxies page's snapshot as "get_proxy_view" answers it. Nodes are stored once in
// `records`; groups, providers and `standalone` refer to them by record id.
export interface ProxyDelayHistory {
  time: string;
  delay: number;
}
export interface ProxyCapabilities {
  udp: boolean;
  xudp: boolean;
  tfo: boolean;
  mptcp: boolean;
  smux: boolean;
}
export type ProxyNodeSource = { kind: 'core'; proxyName: string } | { kind: 'provider'; providerName: string; proxyName: string };
export type ProxyMemberUnresolvedReason = 'missing' | 'ambiguous' | 'provider-unavailable';
export type ProxyMemberRef =
  | { kind: 'group'; name: string }
  | { kind: 'node'; name: string; recordId: string }
  | { kind: 'unresolved'; name: string; reason: ProxyMemberUnresolvedReason };
export interface ProxyGroupView extends ProxyCapabilities {
  name: string;
  type: string;
  now?: string;
  fixed?: string;
  hidden?: boolean;
  icon?: string;
  testUrl?: string;
  history: ProxyDelayHistory[];
  members: ProxyMemberRef[];
}
export interface ProxyNodeView extends ProxyCapabilities {
  recordId: string;
  name: string;
  type: string;
  history: ProxyDelayHistory[];
  id?: string;
  hidden?: boolean;
  icon?: string;
  testUrl?: string;
  source: ProxyNodeSource;
}
export interface ProxyProviderView {
  name: string;
  vehicleType: 'HTTP' | 'File' | 'Inline';
  updatedAt?: string;
  subscriptionInfo?: { upload: number; download: number; total: number; expire: number };
  proxyRecordIds: string[];
}
export interface ProxyViewV1 {
  schemaVersion: number;
  orderSource: 'runtime' | 'fallback';
  providerState: 'ready' | 'unavailable';
  global: ProxyGroupView | null;
  direct: string | null;
  groups: ProxyGroupView[];
  records: Record<string, ProxyNodeView>;
  standalone: string[];
  providers: ProxyProviderView[];
}

export async function getProxyView(): Promise<ProxyViewV1> {
  const view = await invoke<ProxyViewV1>('get_proxy_view');
  if (view?.schemaVersion !== 1) throw new Error(`Unsupported proxy view schema: ${view?.schemaVersion}`);
  return view;
}

async function withNoticeOnFailure(cmd: string, duration?: number) {
  try {
    await invoke<void>(cmd);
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
    await invoke<void>('sync_runtime_providers');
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

export function parseCoreLogLines(lines: string[]): LogEntry[] {
  const out: LogEntry[] = [];
  for (const line of lines) {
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

export const getRuruvLogs = async () => parseCoreLogLines(await invoke<string[]>('get_ruruv_logs'));

// The core-API plugin.
const core = <T>(cmd: string, args?: Record<string, unknown>) => invoke<T>(`plugin:mihomo|${cmd}`, args);

export const getVersion = () => core<{ meta: boolean; version: string }>('get_version');
export const getBaseConfig = () => core<Record<string, unknown>>('get_base_config');
export const getRules = () => core<{ rules: Record<string, unknown>[] }>('get_rules');
export const getRuleProviders = () => core<{ providers: Record<string, unknown> }>('get_rule_providers');
export const closeAllConnections = () => core<void>('close_all_connections');
export const closeConnection = (connectionId: string) => core<void>('close_connection', { connectionId });
export const updateRuleProvider = (providerName: string) => core<void>('update_rule_provider', { providerName });
export const clearAllWsConnections = () => core<void>('clear_all_ws_connections');

export function versionText(v: { meta?: boolean; version?: string } | null | undefined): string {
  if (!v?.version) return '-';
  return v.meta ? `${v.version} Mihomo` : v.version;
}

export interface StreamMessage {
  type: 'Text';
  readonly data: string;
  // The message as the bridge decoded it, when it came as JSON rather than text.
  readonly value?: unknown;
}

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

// One open core stream. The plugin keeps streams across page loads, so a fresh page tells it
// to drop whatever an earlier load left open.
export class CoreStream {
  static instances = new Set<CoreStream>();
  closed = false;

  private constructor(
    readonly id: number,
    private readonly channel: Channel<unknown>,
    readonly listeners: Set<(m: StreamMessage) => void>,
  ) {}

  private static async open(cmd: string, args: Record<string, unknown> = {}) {
    const listeners = new Set<(m: StreamMessage) => void>();
    const channel = new Channel<unknown>((m) => {
      const msg = normalise(m);
      for (const l of listeners) l(msg);
    });
    let id: number;
    try {
      id = await core<number>(cmd, { ...args, onMessage: channel });
    } catch (e) {
      channel.drop();
      throw e;
    }
    const s = new CoreStream(id, channel, listeners);
    CoreStream.instances.add(s);
    return s;
  }

  static connect_traffic = () => CoreStream.open('ws_traffic');
  static connect_memory = () => CoreStream.open('ws_memory');
  static connect_connections = () => CoreStream.open('ws_connections');
  static connect_connections_count = () => CoreStream.open('ws_connections_count');
  static connect_logs = (level: string) => CoreStream.open('ws_logs', { level });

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
      await core('ws_disconnect', { id: this.id, forceTimeout: 1000 });
    } catch {
      // The stream is gone either way.
    }
  }

  static get_all_instances() {
    return [...CoreStream.instances];
  }

  static async cleanupAll() {
    const all = [...CoreStream.instances];
    await Promise.all(all.map((s) => s.close()));
    CoreStream.instances.clear();
    await core('clear_all_ws_connections').catch(() => {});
  }
}

// Core settings, the running core's uptime and node selection.
export const patchRuruvConfig = (payload: Record<string, unknown>) => invoke<void>('patch_ruruv_config', { payload });
export const getAppUptime = () => invoke<number>('get_app_uptime');

// The settings page's core section: listeners, tunnels, the DNS override, the core variant.
export type PortConflict = { status: 'conflict'; port: number; transport: 'tcp' | 'udp' };
export type SaveProxyPortsOutcome = { status: 'saved' } | PortConflict;
export type ListenerProbeOutcome =
  { status: 'available' } | PortConflict | { status: 'invalid'; message: string } | { status: 'indeterminate'; message: string };
export type DnsOverrideOutcome = { status: 'applied' } | { status: 'confirmation_required'; source: string };
export type ValidationOutcome =
  | { status: 'valid' }
  | { status: 'invalid'; kind: string; message: string }
  | { status: 'skipped'; reason: unknown }
  | { status: 'busy' };
export const saveProxyPorts = (settings: {
  mixedPort: number;
  socks: { enabled: boolean; port: number };
  http: { enabled: boolean; port: number };
  redir: { enabled: boolean; port: number };
  tproxy: { enabled: boolean; port: number };
}) => invoke<SaveProxyPortsOutcome>('save_proxy_ports', { settings });
export const probeListener = (address: string, transports: string[]) =>
  invoke<ListenerProbeOutcome>('probe_listener', { request: { address, transports } });
export const setDnsOverride = (profileUid: string, enabled: boolean, confirmation: string | null) =>
  invoke<DnsOverrideOutcome>('set_dns_override', { profileUid, enabled, confirmation });
export const getDnsConfigContent = () => invoke<string | null>('get_dns_config_content');
export const saveDnsConfig = (dnsConfig: unknown) => invoke<void>('save_dns_config', { dnsConfig });
export const validateDnsConfig = () => invoke<ValidationOutcome>('validate_dns_config');
export const applyDnsConfig = (apply: boolean) => invoke<void>('apply_dns_config', { apply });
export const changeRuruvCore = (ruruvCore: string) => invoke<unknown>('change_ruruv_core', { ruruvCore });
export const upgradeRuruvCore = (force: boolean) => invoke<{ upgraded: boolean }>('upgrade_ruruv_core', { force });
export const updateGeo = () => core<void>('update_geo');
export const switchProxyNode = (groupName: string, proxyName: string, unfix: boolean) =>
  invoke<void>('switch_proxy_node', { groupName, proxyName, unfix });

// Profiles.
export interface PrfOption {
  user_agent?: string | null;
  with_proxy?: boolean | null;
  self_proxy?: boolean | null;
  update_interval?: number | null;
  timeout_seconds?: number | null;
  danger_accept_invalid_certs?: boolean | null;
  allow_auto_update?: boolean | null;
  merge?: string | null;
  script?: string | null;
  rules?: string | null;
  proxies?: string | null;
  groups?: string | null;
  [k: string]: unknown;
}

export interface PrfExtra {
  upload: number;
  download: number;
  total: number;
  expire: number;
}

export interface PrfItem {
  uid?: string;
  type?: string;
  name?: string;
  desc?: string;
  file?: string;
  url?: string;
  home?: string;
  selected?: unknown;
  updated?: number;
  extra?: PrfExtra;
  option?: PrfOption;
  [k: string]: unknown;
}

export interface IProfiles {
  current?: string | null;
  items?: PrfItem[];
}

export interface Outcome {
  status: string;
  [k: string]: unknown;
}

export type RuntimeLogs = Record<string, [string, string][]>;

const isValid = (o: Outcome | null | undefined) => o?.status === 'valid';

export const importProfile = (url: string, option?: PrfOption) =>
  invoke<void>('import_profile', { url, option: option ?? { with_proxy: true } });
export const createProfile = (item: PrfItem, fileData?: string | null) =>
  invoke<void>('create_profile', {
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
export const patchProfile = (index: string, profile: PrfItem) => {
  const sent: Record<string, unknown> = {};
  for (const f of PATCHED_FIELDS) if (profile[f] !== undefined) sent[f] = profile[f];
  return invoke<void>('patch_profile', { index, profile: sent });
};
export const patchProfilesConfig = (profiles: { current?: string | null }) =>
  invoke<Outcome>('patch_profiles_config', { profiles: { current: profiles.current } });
export const enhanceProfiles = async () => isValid(await invoke<Outcome>('enhance_profiles'));
export const viewProfile = (index: string) => invoke<void>('view_profile', { index });
export const reorderProfile = (activeId: string, overId: string) => invoke<void>('reorder_profile', { activeId, overId });
export const updateProfile = (index: string, option?: PrfOption | null) =>
  invoke<void>('update_profile', { index, option: option ?? null });
export const deleteProfile = (index: string) => invoke<void>('delete_profile', { index });
export const readProfileFile = (index: string) => invoke<string | null>('read_profile_file', { index });
export const saveProfileFile = async (index: string, fileData: string) =>
  isValid(await invoke<Outcome>('save_profile_file', { index, fileData }));
export const getNextUpdateTime = (uid: string) => invoke<number | null>('get_next_update_time', { uid });
export const getRuntimeYaml = () => invoke<string | null>('get_runtime_yaml');
export const getRuntimeLogs = () => invoke<RuntimeLogs>('get_runtime_logs');
export const getNetworkInterfaces = () => invoke<string[]>('get_network_interfaces');

// The proxies page: delays, selection, providers and the proxy chain.
export const patchRuruvMode = (payload: string) => invoke<void>('patch_ruruv_mode', { payload });
export const delayProxyByName = (proxyName: string, testUrl: string, timeout: number) =>
  core<{ delay: number }>('delay_proxy_by_name', { proxyName, testUrl, timeout });
export const healthcheckNodeInProvider = (providerName: string, proxyName: string, testUrl: string, timeout: number) =>
  core<{ delay: number }>('healthcheck_node_in_provider', { providerName, proxyName, testUrl, timeout });
export const updateProxyProvider = (providerName: string) => core<void>('update_proxy_provider', { providerName });
export const selectNodeForGroup = (groupName: string, node: string) => core<void>('select_node_for_group', { groupName, node });
export const recordSelectedNode = (groupName: string, node: string) => invoke<void>('record_selected_node', { groupName, node });
export const downloadIconCache = (url: string, name: string) => invoke<string>('download_icon_cache', { url, name });

export interface ChainOutcome {
  status: string;
  message?: string;
  reason?: string;
  [k: string]: unknown;
}
// "invalid" and "skipped" answers are failures to the caller; null removes the chain.
export async function updateProxyChainConfigInRuntime(proxyChainConfig: string[] | null): Promise<ChainOutcome> {
  const outcome = await invoke<ChainOutcome>('update_proxy_chain_config_in_runtime', { proxyChainConfig });
  if (outcome?.status === 'invalid') throw new Error(String(outcome.message ?? 'invalid proxy chain'));
  if (outcome?.status === 'skipped') throw new Error(`Proxy chain validation skipped: ${outcome.reason ?? ''}`);
  return outcome;
}
export const getRuntimeProxyChainConfig = (proxyChainExitNode: string) =>
  invoke<string | null>('get_runtime_proxy_chain_config', { proxyChainExitNode });

// The home page.
export const entryLightweightMode = () => invoke<void>('entry_lightweight_mode');
export const getSystemInfo = () => invoke<{ system_name: string; system_version: string }>('get_system_info');

// The test page and the website tests card.
export interface UnlockItem {
  name: string;
  status: string;
  region?: string | null;
  check_time?: string | null;
}
export interface IPelmarTestItem {
  uid: string;
  name: string;
  icon: string;
  url: string;
}
export const getUnlockItems = () => invoke<UnlockItem[]>('get_unlock_items');
// Each check's result arrives on `onItem` as it completes; the answer is the whole list.
export async function checkMediaUnlock(onItem: (item: UnlockItem) => void): Promise<UnlockItem[]> {
  const channel = new Channel<UnlockItem>(onItem);
  try {
    return await invoke<UnlockItem[]>('check_media_unlock', { onComplete: channel });
  } finally {
    channel.drop();
  }
}
export const checkMediaUnlockItem = (name: string) => invoke<UnlockItem>('check_media_unlock_item', { name });
export const testDelay = (url: string) => invoke<number>('test_delay', { url });

// The application settings.
export const copyRuruvEnv = () => invoke<void>('copy_ruruv_env');
export const openDevtools = () => invoke<void>('open_devtools');
export const exitApp = () => invoke<void>('exit_app');
export const restartApp = () => invoke<void>('restart_app');
export const exportDiagnosticInfo = () => invoke<void>('export_diagnostic_info');
export const getAppDir = () => invoke<string>('get_app_dir');
export interface IconInfo {
  name: 'common' | 'zuzudodu' | 'tun';
  previous_t: string;
  current_t: string;
}
export const copyIconFile = (path: string, iconInfo: IconInfo) => invoke<string>('copy_icon_file', { path, iconInfo });

// Backups.
export interface LocalBackupFile {
  filename: string;
  path: string;
  last_modified: string;
  content_length: number;
}
export interface WebDavFile {
  href: string;
  last_modified?: string | null;
  filename: string;
}
export const createLocalBackup = () => invoke<void>('create_local_backup');
export const listLocalBackup = () => invoke<LocalBackupFile[]>('list_local_backup');
export const deleteLocalBackup = (filename: string) => invoke<void>('delete_local_backup', { filename });
export const restoreLocalBackup = (filename: string) => invoke<void>('restore_local_backup', { filename });
export const importLocalBackup = (source: string) => invoke<void>('import_local_backup', { source });
export const exportLocalBackup = (filename: string, destination: string) =>
  invoke<void>('export_local_backup', { filename, destination });
export const createWebdavBackup = () => invoke<void>('create_webdav_backup');
export const saveWebdavConfig = (url: string, username: string, password: string) =>
  invoke<void>('save_webdav_config', { url, username, password });
export async function listWebdavBackup(): Promise<WebDavFile[]> {
  const files = await invoke<{ href: string; last_modified?: string | null }[]>('list_webdav_backup');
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
export const deleteWebdavBackup = (filename: string) => invoke<void>('delete_webdav_backup', { filename });
export const restoreWebdavBackup = (filename: string) => invoke<void>('restore_webdav_backup', { filename });

// The application update.
export type InstallOutcome = 'installed' | 'update_changed' | 'cancelled';
export const installUpdate = (version: string, onEvent: Channel<unknown>) =>
  invoke<InstallOutcome>('install_update', { version, onEvent });
export const cancelUpdateDownload = () => invoke<void>('cancel_update_download');

// The platform's file dialogs.
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export const openFileDialog = (filters: DialogFilter[]) =>
  invoke<string | string[] | null>('plugin:dialog|open', { options: { multiple: false, directory: false, filters } });
export const saveFileDialog = (defaultPath: string) => invoke<string | null>('plugin:dialog|save', { options: { defaultPath } });
