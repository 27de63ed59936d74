// The website tests card's rules: the default list, fresh identifiers, reordering and the
// dialog's checks.
import type { IPelmarTestItem } from '../../services/cmds';

// One test as the card shows it; the settings may leave any of its texts out.
export interface TestItem {
  uid: string;
  name: string;
  icon: string;
  url: string;
}

export function storedTestList(list: IPelmarTestItem[]): TestItem[] {
  return list.map((i) => ({ uid: i.uid ?? '', name: i.name ?? '', icon: i.icon ?? '', url: i.url ?? '' }));
}

const ALPHABET = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';

// 21 characters of the URL-safe alphabet from the cryptographic source.
export function newTestUid(random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string {
  return Array.from(random(21), (b) => ALPHABET[b & 63]).join('');
}

// A 48-pixel mark in the site's colours: a rounded tile with its initial.
const mark = (fill: string, letter: string, text = '#fff') =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48"><rect width="48" height="48" rx="12" fill="${fill}"/><text x="24" y="32" font-family="sans-serif" font-size="24" font-weight="700" text-anchor="middle" fill="${text}">${letter}</text></svg>`;

export function defaultTestList(uid: () => string = () => newTestUid()): TestItem[] {
  return [
    { uid: uid(), name: 'Apple', url: 'https://www.apple.com', icon: mark('#1d1d1f', 'A') },
    { uid: uid(), name: 'GitHub', url: 'https://github.com', icon: mark('#24292f', 'G') },
    { uid: uid(), name: 'Google', url: 'https://www.google.com', icon: mark('#4285f4', 'G') },
    { uid: uid(), name: 'Youtube', url: 'https://www.youtube.com', icon: mark('#ff0000', 'Y') },
  ];
}

// The list after a drop, or null when the drop moves nothing.
export function moveItem<T>(list: T[], from: number, to: number): T[] | null {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return null;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

// The text key of the first failed check of the dialog, or null. Nothing is trimmed.
export function testItemError(draft: { name: string; url: string }, editing: boolean, uid: string | undefined): string | null {
  if (!draft.name) return 'tests.feedback.errors.nameRequired';
  if (!draft.url) return 'tests.feedback.errors.urlRequired';
  if (editing && !uid) return 'tests.feedback.errors.uidMissing';
  return null;
}
