// Matching the query against the index, and finding and outlining the setting after a jump.
import type { SearchEntry } from './search-index';

// Looks a key up in the current language, or in English with `english` set.
export type Lookup = (key: string, english: boolean) => string;

export function tokenize(query: string, locale?: string): string[] {
  const q = query.trim().toLocaleLowerCase(locale);
  return q === '' ? [] : q.split(/\s+/);
}

export function searchSettings(query: string, index: SearchEntry[], lookup: Lookup, locale?: string): SearchEntry[] {
  const tokens = tokenize(query, locale);
  if (tokens.length === 0) return [];
  const both = (key: string) => `${lookup(key, false)} ${lookup(key, true)}`;
  const scored: { e: SearchEntry; score: number }[] = [];
  for (const e of index) {
    const name = both(e.name).toLocaleLowerCase(locale);
    const context = [both(e.section), e.aliases, both(e.path)].join(' ').toLocaleLowerCase(locale);
    let score = 0;
    let all = true;
    for (const tok of tokens) {
      const inName = name.includes(tok);
      if (inName) score += 1;
      else if (!context.includes(tok)) {
        all = false;
        break;
      }
    }
    if (all) scored.push({ e, score });
  }
  scored.sort((a, b) => b.score - a.score || a.e.order - b.e.order);
  return scored.map((s) => s.e);
}

export const wrapIndex = (i: number, n: number) => (n === 0 ? 0 : (i + n) % n);

function visible(el: Element): boolean {
  for (let cur: Element | null = el; cur; cur = cur.parentElement) {
    if ((cur as HTMLElement).hidden) return false;
    const st = getComputedStyle(cur);
    if (st.display === 'none' || st.visibility === 'hidden') return false;
  }
  return true;
}

const FIELDS = 'input, textarea, select, [role="combobox"]';

function disabled(el: Element): boolean {
  if (el.matches(':disabled') || el.getAttribute('aria-disabled') === 'true') return true;
  const fields = [...el.querySelectorAll(FIELDS)];
  return fields.length > 0 && fields.every((f) => f.matches(':disabled') || f.getAttribute('aria-disabled') === 'true');
}

const quoted = (v: string) => `"${v.replace(/["\\]/g, '\\$&')}"`;
const byTarget = (root: ParentNode, id: string) => root.querySelector(`[data-setting-target=${quoted(id)}]`);

export interface HighlightOptions {
  entry: SearchEntry;
  page: () => HTMLElement | null;
  onDialogClosed: () => void;
  timeoutMs?: number;
  schedule?: (fn: () => void) => void;
}

// Looks for the target on every document change until found, cancelled or timed out; once
// placed, keeps watching so that closing its dialog cancels it.
export class Highlighter {
  private cancelled = false;
  private seenContainer = false;
  private placed: HTMLElement | null = null;
  private addedTabIndex = false;
  private savedOutline: [string, string] = ['', ''];
  private observer: MutationObserver | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly o: HighlightOptions) {}

  start() {
    const schedule = this.o.schedule ?? ((fn) => requestAnimationFrame(() => fn()));
    schedule(() => this.run(false));
    this.observer = new MutationObserver(() => this.run(false));
    this.observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['style', 'class', 'data-search-ready', 'disabled'],
    });
    this.timer = setTimeout(() => {
      this.run(true);
      if (!this.placed) this.cancel();
    }, this.o.timeoutMs ?? 5000);
  }

  get element() {
    return this.placed;
  }

  cancel() {
    if (this.cancelled) return;
    this.cancelled = true;
    this.observer?.disconnect();
    if (this.timer) clearTimeout(this.timer);
    if (this.placed) {
      this.placed.removeAttribute('data-search-highlight');
      this.placed.style.setProperty('outline', this.savedOutline[0]);
      this.placed.style.setProperty('outline-offset', this.savedOutline[1]);
      if (this.addedTabIndex) this.placed.removeAttribute('tabindex');
    }
  }

  private container(): Element | null {
    const { dialog } = this.o.entry;
    if (!dialog) return this.o.page();
    for (const marker of document.querySelectorAll(`[data-settings-dialog=${quoted(dialog)}]`)) {
      const box = marker.closest('[role="dialog"]') ?? marker;
      if (visible(box)) return box;
    }
    return null;
  }

  run(forced: boolean) {
    if (this.cancelled) return;
    const { entry } = this.o;
    const box = this.container();
    if (!box) {
      if (this.seenContainer) {
        this.cancel();
        this.o.onDialogClosed();
      }
      return;
    }
    this.seenContainer = true;
    if (this.placed) return;
    let candidate: Element | null;
    let whole = false;
    let firstEnabled = false;
    const marker = entry.dialog ? box.querySelector(`[data-settings-dialog=${quoted(entry.dialog)}]`) : null;
    if (marker?.getAttribute('data-search-ready') === 'false') {
      if (!forced) return;
      candidate = box.querySelector('[data-settings-loading]') ?? marker;
      whole = true;
    } else {
      candidate = byTarget(box, entry.target ?? entry.id);
      const off = candidate ? disabled(candidate) : false;
      if (!candidate || !visible(candidate) || off) {
        const viaPrerequisite = off && !!entry.prerequisite;
        const alt = off ? (entry.prerequisite ?? entry.fallback) : entry.fallback;
        const replacement = alt ? byTarget(box, alt) : null;
        if (replacement) {
          candidate = replacement;
          firstEnabled = viaPrerequisite;
          whole = !viaPrerequisite;
        }
      }
    }
    if (!candidate || !visible(candidate)) return;
    this.place(candidate as HTMLElement, whole, firstEnabled);
  }

  private place(el: HTMLElement, whole: boolean, firstEnabled: boolean) {
    this.placed = el;
    el.setAttribute('data-search-highlight', 'true');
    // Inline and important: the theme removes every outline with an important rule.
    this.savedOutline = [el.style.outline, el.style.outlineOffset];
    el.style.setProperty('outline', '2px solid #6b70e8', 'important');
    el.style.setProperty('outline-offset', '-2px', 'important');
    el.scrollIntoView?.({ block: 'center' });
    const focusable = el.matches('button, input, textarea, select, a') || el.hasAttribute('tabindex');
    let target: HTMLElement | null = focusable ? el : null;
    if (!target && (!whole || firstEnabled)) {
      // A row's own control before the hint buttons beside its label.
      for (const kind of ['input', 'textarea', 'button', '[role="combobox"]', 'a']) {
        target = [...el.querySelectorAll<HTMLElement>(kind)].find((c) => visible(c) && !c.matches(':disabled')) ?? null;
        if (target) break;
      }
    }
    if (!target) {
      el.setAttribute('tabindex', '-1');
      this.addedTabIndex = true;
      target = el;
    }
    target.focus({ preventScroll: true });
  }
}
