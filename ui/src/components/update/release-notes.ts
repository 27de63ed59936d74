// Release notes as blocks the update dialog draws as elements (never as HTML), so the notes
// cannot inject markup. Covers what release notes use: headings, paragraphs, lists, code,
// block quotes with alert markers, links, emphasis and inline code.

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

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'strong' | 'em'; children: Inline[] }
  | { kind: 'link'; href: string; children: Inline[] };

export type Block =
  | { kind: 'heading'; level: number; id: string; children: Inline[] }
  | { kind: 'paragraph'; children: Inline[] }
  | { kind: 'list'; ordered: boolean; items: Inline[][] }
  | { kind: 'code'; text: string }
  | { kind: 'quote'; alert: AlertType | null; children: Block[] };

const MARKER = /^\[!(note|tip|important|warning|caution)\][ \t]*(?:\r?\n)?/i;

// The alert type of a block quote's text, and the text without its marker.
export function splitAlert(text: string): { alert: AlertType | null; rest: string } {
  const m = MARKER.exec(text);
  if (!m) return { alert: null, rest: text };
  return { alert: m[1].toLowerCase() as AlertType, rest: text.slice(m[0].length).replace(/^(\r?\n)+/, '') };
}

export function slug(text: string): string {
  return (
    ANCHOR_PREFIX +
    text
      .trim()
      .toLowerCase()
      .replace(/[^\p{L}\p{N}\s-]/gu, '')
      .replace(/\s+/g, '-')
  );
}

// Where a link of the notes points inside the dialog: anchors stay, everything else is "#".
export function linkTarget(href: string): { shown: string; external: string | null } {
  if (href.startsWith('#')) return { shown: `#${ANCHOR_PREFIX}${href.slice(1)}`, external: null };
  return { shown: '#', external: href };
}

const INLINE = /(`[^`]+`)|(\*\*[^*]+\*\*)|(\*[^*]+\*|_[^_]+_)|(\[[^\]]*\]\([^)\s]*\))|(<https?:\/\/[^>]+>)/;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let rest = text;
  while (rest !== '') {
    const m = INLINE.exec(rest);
    if (!m) {
      out.push({ kind: 'text', text: rest });
      break;
    }
    if (m.index > 0) out.push({ kind: 'text', text: rest.slice(0, m.index) });
    const tok = m[0];
    if (m[1]) out.push({ kind: 'code', text: tok.slice(1, -1) });
    else if (m[2]) out.push({ kind: 'strong', children: parseInline(tok.slice(2, -2)) });
    else if (m[3]) out.push({ kind: 'em', children: parseInline(tok.slice(1, -1)) });
    else if (m[4]) {
      const close = tok.indexOf('](');
      out.push({ kind: 'link', href: tok.slice(close + 2, -1), children: parseInline(tok.slice(1, close)) });
    } else out.push({ kind: 'link', href: tok.slice(1, -1), children: [{ kind: 'text', text: tok.slice(1, -1) }] });
    rest = rest.slice(m.index + tok.length);
  }
  return out;
}

const plain = (nodes: Inline[]): string =>
  nodes.map((n) => (n.kind === 'text' || n.kind === 'code' ? n.text : plain(n.children))).join('');

export function parseNotes(md: string): Block[] {
  const lines = md.replace(/\r\n/g, '\n').split('\n');
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '') {
      i++;
      continue;
    }
    if (/^\s*```/.test(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !/^\s*```/.test(lines[i])) body.push(lines[i++]);
      i++;
      blocks.push({ kind: 'code', text: body.join('\n') });
      continue;
    }
    const h = /^(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
    if (h) {
      const children = parseInline(h[2]);
      blocks.push({ kind: 'heading', level: h[1].length, id: slug(plain(children)), children });
      i++;
      continue;
    }
    if (/^\s*>/.test(line)) {
      const body: string[] = [];
      while (i < lines.length && /^\s*>/.test(lines[i])) body.push(lines[i++].replace(/^\s*>\s?/, ''));
      const { alert, rest } = splitAlert(body.join('\n'));
      blocks.push({ kind: 'quote', alert, children: parseNotes(rest) });
      continue;
    }
    const item = /^\s*([-*+]|\d+[.)])\s+(.*)$/;
    if (item.test(line)) {
      const ordered = /^\s*\d/.test(line);
      const items: Inline[][] = [];
      while (i < lines.length && item.test(lines[i])) items.push(parseInline(item.exec(lines[i++])![2]));
      blocks.push({ kind: 'list', ordered, items });
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && lines[i].trim() !== '' && !/^(#{1,6}\s|\s*>|\s*```|\s*([-*+]|\d+[.)])\s)/.test(lines[i]))
      para.push(lines[i++].trim());
    blocks.push({ kind: 'paragraph', children: parseInline(para.join(' ')) });
  }
  return blocks;
}
