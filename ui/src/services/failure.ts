// Turns failed commands into notice texts: stable codes map to text keys, the backend's
// detail is appended, and every parameter is cut so a huge detail cannot flood the screen.
import { isValidElement, type ReactNode } from 'react';

import { hasTranslation, isI18nReady } from './i18n';
import type { CommandFailure } from './ipc-bindings.generated';

export const failureKeys: Record<string, string> = {
  RURUV_CONFIG_UPDATE_FAILED: 'settings.feedback.errors.ruruv.configUpdateFailed',
  RURUV_MODE_UPDATE_FAILED: 'settings.feedback.errors.ruruv.modeUpdateFailed',
  CORE_CHANGE_FAILED: 'settings.feedback.notifications.ruruv.changeFailed',
  CORE_RESTART_FAILED: 'settings.feedback.errors.ruruv.restartFailed',
  CORE_START_FAILED: 'settings.feedback.errors.ruruv.startFailed',
  CORE_STOP_FAILED: 'settings.feedback.errors.ruruv.stopFailed',
  PROFILE_CREATE_FAILED: 'profiles.page.feedback.errors.createFailed',
  PROFILE_DELETE_FAILED: 'profiles.page.feedback.errors.deleteFailed',
  PROFILE_ENHANCE_FAILED: 'profiles.page.feedback.errors.enhanceFailed',
  PROFILE_IMPORT_FAILED: 'profiles.page.feedback.errors.importFailed',
  PROFILE_OPEN_FAILED: 'profiles.page.feedback.errors.openFailed',
  PROFILE_READ_FAILED: 'profiles.page.feedback.errors.readFailed',
  PROFILE_REORDER_FAILED: 'profiles.page.feedback.errors.reorderFailed',
  PROFILE_SWITCH_FAILED: 'profiles.page.feedback.errors.switchFailed',
  PROFILE_UPDATE_FAILED: 'profiles.page.feedback.errors.updateFailed',
  SERVICE_INSTALL_FAILED: 'settings.feedback.errors.ruruvService.installFailed',
  SERVICE_REINSTALL_FAILED: 'settings.feedback.errors.ruruvService.reinstallFailed',
  SERVICE_REPAIR_FAILED: 'settings.feedback.errors.ruruvService.repairFailed',
  SERVICE_SIDECAR_FAILED: 'settings.feedback.errors.ruruvService.sidecarFailed',
  SERVICE_UNINSTALL_FAILED: 'settings.feedback.errors.ruruvService.uninstallFailed',
  ZUZUDODU_CORE_NOT_READY: 'settings.feedback.errors.zuzudodu.coreNotReady',
  ZUZUDODU_DIRECT_FALLBACK: 'settings.feedback.errors.zuzudodu.directFallback',
  ZUZUDODU_GUARD_STOPPED: 'settings.feedback.errors.zuzudodu.guardStopped',
  ZUZUDODU_SIDECAR_WHILE_SERVICE_READY: 'settings.feedback.errors.zuzudodu.sidecarWhileServiceReady',
  ZUZUDODU_PRIVILEGE_REQUIRED: 'settings.feedback.errors.zuzudodu.privilegeRequired',
  ZUZUDODU_SYSTEM_CALL_FAILED: 'settings.feedback.errors.zuzudodu.systemCallFailed',
};

export const OPERATION_FAILED_KEY = 'shared.feedback.errors.operationFailed';
export const RAW_KEY = 'shared.feedback.notices.raw';
export const PREFIXED_RAW_KEY = 'shared.feedback.notices.prefixedRaw';
export const SIDECAR_FAILED_CODE = 'SERVICE_SIDECAR_FAILED';
// The privilege prompt handles these; a notice for them would say the same thing twice.
export const suppressedCodes = new Set(['ZUZUDODU_PRIVILEGE_REQUIRED', 'ZUZUDODU_SIDECAR_WHILE_SERVICE_READY']);

export function failureKey(code: string): string {
  return failureKeys[code] ?? OPERATION_FAILED_KEY;
}

export function isCommandFailure(v: unknown): v is CommandFailure {
  if (typeof v !== 'object' || v === null) return false;
  const r = v as Record<string, unknown>;
  return typeof r.detail === 'string' && (r.code === undefined || r.code === null || typeof r.code === 'string');
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

export function errorText(v: unknown): string | undefined {
  if (v === undefined || v === null) return undefined;
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  if (v instanceof Error) return v.message || v.name;
  if (isCommandFailure(v)) return v.detail;
  if (typeof v === 'object' && typeof (v as { message?: unknown }).message === 'string') {
    return (v as { message: string }).message;
  }
  try {
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
}

const LIMIT = 500;

// Counted by code point so a cut never splits a surrogate pair.
export function cutText(text: string, limit = LIMIT): string {
  const points = Array.from(text);
  if (points.length <= limit) return text;
  return `${points.slice(0, limit).join('').trimEnd()}…`;
}

export type NoticeType = 'success' | 'info' | 'warning' | 'error';

export type NoticeContent =
  { kind: 'message'; message: ReactNode } | { kind: 'key'; key: string; params?: Record<string, unknown> };

export interface ComposedNotice {
  content: NoticeContent;
  duration?: number;
  code?: string;
  operation?: string;
  suppressed: boolean;
}

export interface KeyMessage {
  key: string;
  params?: Record<string, unknown>;
}

function isKeyMessage(v: unknown): v is KeyMessage {
  return isPlainObject(v) && typeof v.key === 'string' && !isCommandFailure(v);
}

const KEY_SHAPE = /^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)+$/;

function looksLikeKey(text: string, params: Record<string, unknown>): boolean {
  if (Object.keys(params).length > 0) return true;
  if (text.length <= 200 && KEY_SHAPE.test(text)) return true;
  return isI18nReady() && hasTranslation(text);
}

function replaceFailures(params: Record<string, unknown>): { params: Record<string, unknown>; code?: string } {
  let code: string | undefined;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(params)) {
    if (isCommandFailure(v)) {
      if (code === undefined && v.code) code = v.code;
      out[k] = v.detail;
    } else out[k] = v;
  }
  return { params: out, code };
}

export function composeNotice(message: unknown, extras: unknown[]): ComposedNotice {
  let duration: number | undefined;
  let raw: unknown;
  let rawSet = false;
  let params: Record<string, unknown> | undefined;
  for (const x of extras) {
    if (x === undefined || x === null) continue;
    if (typeof x === 'number') {
      if (duration === undefined) duration = x;
    } else if (isCommandFailure(x)) {
      if (!rawSet) [raw, rawSet] = [x, true];
    } else if (isPlainObject(x)) {
      if (params === undefined) params = x;
      else if (!rawSet) [raw, rawSet] = [x, true];
    } else if (!rawSet) [raw, rawSet] = [x, true];
  }
  const replaced = replaceFailures(params ?? {});
  const p = replaced.params;
  const rawFailure = isCommandFailure(raw) ? raw : undefined;
  const messageFailure = isCommandFailure(message) ? message : undefined;
  const code = rawFailure?.code || messageFailure?.code || replaced.code || undefined;
  const operation = rawFailure?.operation || messageFailure?.operation || undefined;
  const base = { duration, code, operation };
  if (code && (suppressedCodes.has(code) || code === SIDECAR_FAILED_CODE)) {
    return { ...base, content: { kind: 'message', message: '' }, suppressed: true };
  }
  let detail: string | undefined;
  if (rawFailure && rawFailure.code) detail = rawFailure.detail.trim() || undefined;
  else detail = errorText(raw);

  const key = (k: string, params?: Record<string, unknown>): ComposedNotice => ({
    ...base,
    content: { kind: 'key', key: k, params: params && Object.keys(params).length ? params : undefined },
    suppressed: false,
  });

  if (isValidElement(message)) return { ...base, content: { kind: 'message', message }, suppressed: false };
  if (isKeyMessage(message)) {
    const own = replaceFailures(message.params ?? {}).params;
    const merged = { ...own, ...p };
    if (detail === undefined) return key(message.key, merged);
    return key(PREFIXED_RAW_KEY, { ...merged, prefixKey: message.key, prefixParams: own, message: detail });
  }
  if (messageFailure && messageFailure.code) {
    const d = messageFailure.detail.trim();
    const k = failureKey(messageFailure.code);
    return d ? key(PREFIXED_RAW_KEY, { prefixKey: k, message: d }) : key(k);
  }
  if (typeof message === 'string') {
    const isKey = looksLikeKey(message, p);
    if (detail !== undefined) {
      if (isKey) {
        const prefixKey = rawFailure?.code && failureKeys[rawFailure.code] ? failureKeys[rawFailure.code] : message;
        return key(PREFIXED_RAW_KEY, { ...p, prefixKey, message: detail });
      }
      return key(PREFIXED_RAW_KEY, { ...p, prefix: message, message: detail });
    }
    if (isKey) return key(message, p);
    return key(RAW_KEY, { message });
  }
  return key(RAW_KEY, { message: detail ?? errorText(message) ?? '' });
}

// The text of a key notice, with the cut applied to every parameter and to the result.
export function renderNoticeText(
  content: Extract<NoticeContent, { kind: 'key' }>,
  translate: (key: string, params?: Record<string, unknown>) => string,
  cut = true,
): string {
  const params: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(content.params ?? {})) {
    if (k === 'prefixKey' || k === 'prefixParams') continue;
    params[k] = typeof v === 'string' && cut ? cutText(v) : v;
  }
  const prefixKey = content.params?.prefixKey;
  if (typeof prefixKey === 'string') {
    const prefixParams = (content.params?.prefixParams as Record<string, unknown> | undefined) ?? {};
    const prefix = translate(prefixKey, { ...prefixParams, defaultValue: prefixKey });
    params.prefix = cut ? cutText(prefix) : prefix;
  }
  const text = endsSentence(content.key, params)
    ? `${params.prefix as string}${/[。！？：]$/u.test(params.prefix as string) ? '' : ' '}${params.message as string}`
    : translate(content.key, { ...params, defaultValue: content.key });
  return cut ? cutText(text) : text;
}

// A prefix that already ends its sentence takes the detail as the next one: a colon after
// its full stop would read ".:".
function endsSentence(key: string, params: Record<string, unknown>): boolean {
  return (
    key === PREFIXED_RAW_KEY &&
    typeof params.prefix === 'string' &&
    typeof params.message === 'string' &&
    /[.!?:。！？：]$/u.test(params.prefix)
  );
}
