// The process-wide notice queue behind the toasts.
import { composeNotice, type NoticeContent, type NoticeType, SIDECAR_FAILED_CODE } from './failure';
import type { SidecarFailureSnapshot } from './ipc-bindings.generated';

export type { NoticeType } from './failure';

export interface Notice {
  id: number;
  type: NoticeType;
  duration: number;
  timer?: ReturnType<typeof setTimeout>;
  content: NoticeContent;
  code?: string;
  operation?: string;
}

export const defaultDurations: Record<NoticeType, number> = {
  success: 3000,
  info: 5000,
  warning: 6000,
  error: 8000,
};

let counter = 0;
let queue: readonly Notice[] = [];
const listeners = new Set<(list: readonly Notice[]) => void>();

function publish(next: readonly Notice[]) {
  queue = next;
  for (const l of listeners) l(queue);
}

export function subscribeNotices(listener: (list: readonly Notice[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function getNotices(): readonly Notice[] {
  return queue;
}

export function dismissNotice(id: number) {
  const n = queue.find((x) => x.id === id);
  if (!n) return;
  if (n.timer) clearTimeout(n.timer);
  publish(queue.filter((x) => x.id !== id));
}

function removeCode(list: readonly Notice[], code: string): Notice[] {
  return list.filter((n) => {
    if (n.code !== code) return true;
    if (n.timer) clearTimeout(n.timer);
    return false;
  });
}

function append(type: NoticeType, content: NoticeContent, duration: number | undefined, code?: string, operation?: string) {
  const id = counter++;
  const d = duration ?? defaultDurations[type];
  const notice: Notice = { id, type, duration: d, content, code, operation };
  if (d > 0) notice.timer = setTimeout(() => dismissNotice(id), d);
  const rest = code ? removeCode(queue, code) : [...queue];
  publish([...rest, notice]);
  return id;
}

type Push = (message: unknown, ...extras: unknown[]) => number;

export const pushNotice = Object.assign(
  (type: NoticeType, message: unknown, ...extras: unknown[]): number => {
    const c = composeNotice(message, extras);
    if (c.suppressed) return counter++;
    return append(type, c.content, c.duration, c.code, c.operation);
  },
  {} as Record<NoticeType, Push>,
);
for (const type of ['success', 'info', 'warning', 'error'] as const) {
  pushNotice[type] = (message, ...extras) => pushNotice(type, message, ...extras);
}

let lastSidecarRevision = -1;

// Sidecar failures bypass the suppression rule: only the newest snapshot is ever shown.
export function showSidecarFailure(snapshot: SidecarFailureSnapshot) {
  if (snapshot.revision <= lastSidecarRevision) return;
  lastSidecarRevision = snapshot.revision;
  publish(removeCode(queue, SIDECAR_FAILED_CODE));
  if (snapshot.detail !== null) {
    append(
      'error',
      { kind: 'key', key: 'shared.feedback.notices.raw', params: { message: snapshot.detail } },
      0,
      SIDECAR_FAILED_CODE,
    );
  }
}

// Tests start each case from an empty page.
export function resetNoticesForTest() {
  for (const n of queue) if (n.timer) clearTimeout(n.timer);
  queue = [];
  counter = 0;
  lastSidecarRevision = -1;
  listeners.clear();
}
