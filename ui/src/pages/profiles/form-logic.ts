// Saving the profile form: checks, the item sent, and the one retry through the core's proxy.
import type { PrfOption, ProfileCreate, ProfilePatch } from '../../services/cmds';

// The form's fields; an item read back for editing fills them, its nulls left out.
export interface FormRecord {
  uid?: string;
  type?: string;
  name?: string;
  desc?: string;
  url?: string;
  option?: PrfOption;
}

export const defaultForm = (): FormRecord => ({
  type: 'remote',
  name: '',
  desc: '',
  url: '',
  option: { with_proxy: false, self_proxy: false, allow_auto_update: true },
});

export class FormError extends Error {}

export interface SaveDeps {
  create: (item: ProfileCreate, fileData: string | null) => Promise<unknown>;
  patch: (uid: string, item: ProfilePatch) => Promise<unknown>;
  notice: (type: 'info' | 'success', key: string) => void;
}

function toNumber(v: unknown): number | undefined {
  if (v === undefined || v === null || v === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
}

export function shortIntervalWarning(v: unknown): boolean {
  const n = toNumber(v);
  return n !== undefined && n > 0 && n < 1440;
}

export function buildItem(form: FormRecord): ProfileCreate {
  const option: PrfOption = { ...(form.option ?? {}) };
  for (const k of ['timeout_seconds', 'update_interval'] as const) {
    const n = toNumber(option[k]);
    if (n === undefined) delete option[k];
    else option[k] = n;
  }
  if (!option.user_agent) delete option.user_agent;
  const name = form.name || `${form.type} file`;
  const item: ProfileCreate = { type: form.type, name, desc: form.desc ?? '', option };
  if (form.type === 'remote') item.url = form.url;
  return item;
}

// Returns whether the saved profile is the current one. An edit sends the whole option back
// so the companion uids, interval and agent stay as they are.
export async function saveProfileForm(
  form: FormRecord,
  mode: 'new' | 'edit',
  fileData: string | null,
  currentUid: string | null | undefined,
  d: SaveDeps,
): Promise<boolean> {
  if (!form.type) throw new FormError('profiles.modals.profileForm.errors.noType');
  if (form.type === 'remote' && !form.url) throw new FormError('profiles.modals.profileForm.errors.noUrl');
  const item = buildItem(form);
  const isCurrent = mode === 'edit' && !!form.uid && form.uid === currentUid;
  const withProxy = item.option?.with_proxy;
  const selfProxy = item.option?.self_proxy;
  const uid = () => {
    if (!form.uid) throw new FormError('profiles.modals.profileForm.errors.noUid');
    return form.uid;
  };
  const send = async (it: ProfileCreate) => (mode === 'new' ? d.create(it, fileData) : d.patch(uid(), it));
  if (form.type !== 'remote') {
    await send(item);
    return isCurrent;
  }
  try {
    await send(item);
  } catch {
    d.notice('info', 'profiles.modals.profileForm.feedback.retrying');
    const retry: ProfileCreate = { ...item, option: { ...item.option, with_proxy: false, self_proxy: true } };
    await send(retry);
    if (mode === 'edit') await d.patch(uid(), { option: { ...item.option, with_proxy: withProxy, self_proxy: selfProxy } });
    d.notice('success', 'profiles.modals.profileForm.feedback.retrySucceeded');
  }
  return isCurrent;
}
