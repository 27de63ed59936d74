// Which log entries the logs page shows, in which order, and what it marks in them.
import type { SearchState } from '../../components/base/text-matcher';
import type { LogEntry } from '../../services/cmds';

export const LOG_FILTERS = ['all', 'debug', 'info', 'warn', 'err'] as const;
export type LogFilter = (typeof LOG_FILTERS)[number];

export const entryText = (e: LogEntry) => `${e.time} ${e.type} ${e.payload}`;

// The filter value is a part of the type word: "warn" keeps "warning", "err" keeps "error".
export function shownEntries(
  entries: readonly LogEntry[],
  { filter, order, searching, matcher }: { filter: string; order: string; searching: boolean; matcher: (s: string) => boolean },
): LogEntry[] {
  const kept = entries.filter(
    (e) => (filter === 'all' || String(e.type).includes(filter)) && (!searching || matcher(entryText(e))),
  );
  return order === 'desc' ? kept.reverse() : kept;
}

const META = /[.*+?^${}()|[\]\\]/g;
const escape = (s: string) => s.replace(META, '\\$&');

// The pattern of the marks. A regular expression that does not compile marks its text as
// written, so the user still sees where the text occurs.
export function highlightPattern(search: SearchState): RegExp | null {
  if (search.text.trim() === '') return null;
  const flags = search.matchCase ? 'g' : 'gi';
  if (search.useRegularExpression) {
    try {
      return new RegExp(search.text, flags);
    } catch {
      return new RegExp(escape(search.text), flags);
    }
  }
  const escaped = escape(search.text);
  return new RegExp(search.matchWholeWord ? `\\b${escaped}\\b` : escaped, flags);
}

export interface Piece {
  text: string;
  mark: boolean;
}

export function highlightPieces(text: string, pattern: RegExp | null): Piece[] {
  if (!pattern || !text) return [{ text, mark: false }];
  const pieces: Piece[] = [];
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    if (m[0] === '') continue;
    const start = m.index ?? 0;
    if (start > at) pieces.push({ text: text.slice(at, start), mark: false });
    pieces.push({ text: m[0], mark: true });
    at = start + m[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), mark: false });
  return pieces.length ? pieces : [{ text, mark: false }];
}

export type TypeColour = 'error' | 'warning' | 'info' | null;

export function typeColour(type: string): TypeColour {
  const t = type.toLowerCase();
  if (t === 'error' || t === 'err') return 'error';
  if (t === 'warning' || t === 'warn') return 'warning';
  if (t === 'info' || t === 'inf') return 'info';
  return null;
}

// Following the tail: the list counts as at its bottom within 20 px of it.
export const FOLLOW_SLACK_PX = 20;
export const atBottom = (el: { scrollTop: number; scrollHeight: number; clientHeight: number }) =>
  el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
