// Release notes are Markdown with raw HTML: rendered by the Markdown package, then cleaned by
// the HTML sanitiser's safe schema, so no script, handler, frame or script address survives.
// Alerts and heading anchors are added before the clean-up; the schema lets their classes
// through, and gives every id and name the notes' own prefix.
import type { Element, ElementContent, Root, RootContent, Text } from 'hast';
import { defaultSchema } from 'rehype-sanitize';

export const ALERTS = ['note', 'tip', 'important', 'warning', 'caution'] as const;
export type AlertType = (typeof ALERTS)[number];
export const ALERT_COLORS: Record<AlertType, string> = {
  note: '#0969da',
  tip: '#1a7f37',
  important: '#8250df',
  warning: '#9a6700',
  caution: '#cf222e',
};
export const ANCHOR_PREFIX = 'update-markdown-';

const MARKER = /^\[!(note|tip|important|warning|caution)\][ \t]*(?:\r?\n)?/i;

// The alert type of a block quote's text, and the text without its marker.
export function splitAlert(text: string): { alert: AlertType | null; rest: string } {
  const m = MARKER.exec(text);
  if (!m) return { alert: null, rest: text };
  return { alert: m[1].toLowerCase() as AlertType, rest: text.slice(m[0].length).replace(/^(\r?\n)+/, '') };
}

// A heading's anchor name, before the sanitiser puts the prefix in front of it.
export function slug(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, '')
    .replace(/\s+/g, '-');
}

// Where a link of the notes points inside the dialog: anchors stay, with the prefix the
// sanitiser gave the ids; any other address shows as "#" and only a web address opens.
export function linkTarget(href: string | undefined): { shown: string; external: string | null } {
  if (href?.startsWith('#')) {
    const name = href.slice(1);
    return { shown: `#${name.startsWith(ANCHOR_PREFIX) ? name : ANCHOR_PREFIX + name}`, external: null };
  }
  return { shown: '#', external: href && /^https?:\/\//i.test(href) ? href : null };
}

type Parent = Root | Element;
const isElement = (n: RootContent | ElementContent): n is Element => n.type === 'element';

function walk(node: Parent, visit: (e: Element) => void) {
  for (const child of node.children) {
    if (!isElement(child)) continue;
    visit(child);
    walk(child, visit);
  }
}

function textOf(node: Parent | ElementContent): string {
  if (node.type === 'text') return node.value;
  if ('children' in node) return (node.children as ElementContent[]).map(textOf).join('');
  return '';
}

// The first text node of the block quote that holds more than blanks, and its parent.
function firstText(node: Parent): { parent: Parent; text: Text } | null {
  for (const child of node.children) {
    if (child.type === 'text' && child.value.trim() !== '') return { parent: node, text: child };
    if (isElement(child)) {
      const found = firstText(child);
      if (found) return found;
    }
  }
  return null;
}

export function rehypeAlerts(options: { label: (type: AlertType) => string }) {
  return (tree: Root) =>
    walk(tree, (quote) => {
      if (quote.tagName !== 'blockquote') return;
      const first = firstText(quote);
      if (!first) return;
      const { alert, rest } = splitAlert(first.text.value);
      if (!alert) return;
      first.text.value = rest;
      if (rest === '') first.parent.children = first.parent.children.filter((c) => c !== first.text);
      quote.properties = { ...quote.properties, className: ['markdown-alert', `markdown-alert-${alert}`] };
      const title: Element = {
        type: 'element',
        tagName: 'p',
        properties: { className: ['markdown-alert-title'] },
        children: [{ type: 'text', value: options.label(alert) }],
      };
      quote.children = [title, ...quote.children];
    });
}

export function rehypeHeadingIds() {
  return (tree: Root) =>
    walk(tree, (e) => {
      if (/^h[1-6]$/.test(e.tagName) && e.properties.id === undefined) e.properties.id = slug(textOf(e));
    });
}

const attributes = defaultSchema.attributes ?? {};
export const notesSchema = {
  ...defaultSchema,
  clobberPrefix: ANCHOR_PREFIX,
  attributes: {
    ...attributes,
    blockquote: [...(attributes.blockquote ?? []), ['className', 'markdown-alert', ...ALERTS.map((a) => `markdown-alert-${a}`)]],
    p: [...(attributes.p ?? []), ['className', 'markdown-alert-title']],
  },
};
