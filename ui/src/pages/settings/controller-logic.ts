// Access to the core's controller from outside: the CORS origins and the web dashboards.

// The web view's own origins: the controller must always accept them, so the dialog neither
// lists them nor lets them be removed.
export const ALWAYS_INCLUDED_ORIGINS = ['tarnwick://localhost', 'http://tarnwick.localhost', 'http://localhost:3000'];

export const DEFAULT_WEB_UI_LIST = [
  'https://metacubex.github.io/metacubexd/#/setup?http=true&hostname=%host&port=%port&secret=%secret',
  'https://yacd.metacubex.one/?hostname=%host&port=%port&secret=%secret',
  'https://board.zash.run.place/#/setup?http=true&hostname=%host&port=%port&secret=%secret',
];

export interface CorsRow {
  key: number;
  text: string;
}

export interface CorsForm {
  allowPrivateNetwork: boolean;
  rows: CorsRow[];
}

export function corsFormFrom(runtime: Record<string, unknown> | undefined, nextKey: () => number): CorsForm {
  const cors = runtime?.['external-controller-cors'];
  const c = typeof cors === 'object' && cors !== null ? (cors as Record<string, unknown>) : {};
  const origins = Array.isArray(c['allow-origins']) ? c['allow-origins'].map(String) : [];
  return {
    allowPrivateNetwork: typeof c['allow-private-network'] === 'boolean' ? c['allow-private-network'] : true,
    rows: origins.filter((o) => !ALWAYS_INCLUDED_ORIGINS.includes(o.trim())).map((text) => ({ key: nextKey(), text })),
  };
}

// The rows followed by the origins that are always there; the first of repeated entries
// stays, blank ones go.
export function corsOrigins(rows: CorsRow[]): string[] {
  const out: string[] = [];
  for (const o of [...rows.map((r) => r.text), ...ALWAYS_INCLUDED_ORIGINS]) {
    if (o.trim() === '' || out.includes(o)) continue;
    out.push(o);
  }
  return out;
}

export function corsPatch(form: CorsForm) {
  return {
    'external-controller-cors': { 'allow-private-network': form.allowPrivateNetwork, 'allow-origins': corsOrigins(form.rows) },
  };
}

export function webUiList(settings: { [k: string]: unknown } | undefined): string[] {
  const list = settings?.web_ui_list;
  if (list === undefined || list === null) return [...DEFAULT_WEB_UI_LIST];
  return Array.isArray(list) ? list.map((s) => String(s ?? '')) : [];
}

const PLACEHOLDER = /(%host|%port|%secret)/;

// A template in parts for drawing, the placeholders kept as parts of their own.
export function templateParts(template: string): { text: string; placeholder: boolean }[] {
  return template
    .split(PLACEHOLDER)
    .filter((p) => p !== '')
    .map((text) => ({ text, placeholder: text === '%host' || text === '%port' || text === '%secret' }));
}

export interface ControllerInfo {
  server?: string | null;
  secret?: string | null;
}

export class WebUiError extends Error {
  constructor(
    readonly key: string,
    readonly params?: Record<string, unknown>,
  ) {
    super(key);
  }
}

// The address a dashboard template opens, or null for an empty template.
export function webUiAddress(template: string, info: ControllerInfo | undefined | null): string | null {
  if (template === '') return null;
  let url = template.trim().replaceAll('%host', '127.0.0.1');
  if (!url.includes('%port') && !url.includes('%secret')) return url;
  if (!info) throw new WebUiError('settings.modals.webUI.messages.noCoreInfo');
  const server = String(info.server ?? '');
  const colon = server.indexOf(':');
  if (colon < 0) throw new WebUiError('settings.modals.webUI.messages.invalidServer', { server });
  const port = server.slice(colon + 1).trim() || '9097';
  url = url.replaceAll('%port', port).replaceAll('%secret', encodeURIComponent(info.secret ?? ''));
  return url;
}

export type ControllerCheck = 'ok' | 'emptyAddress' | 'emptySecret';

export function checkController(enabled: boolean, address: string, secret: string): ControllerCheck {
  if (!enabled) return 'ok';
  if (address.trim() === '') return 'emptyAddress';
  if (secret.trim() === '') return 'emptySecret';
  return 'ok';
}

export const SAVE_FAILED = 'shared.feedback.notifications.common.saveFailed';
export const SAVED = 'shared.feedback.notifications.common.saveSuccess';
