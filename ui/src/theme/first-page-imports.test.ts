// The first page and the shell draw without the component library's styled components, its
// theme and its style engine, which load with the views that use them: a static import of any
// of them from a module the first frame loads would bring them all back into that frame.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..');
const ENTRIES = ['main.tsx', 'pages/home/HomePage.tsx'];
// The library's colour arithmetic carries no component, theme or style engine.
const ALLOWED = new Map([['@mui/material/styles', new Set(['alpha', 'darken', 'lighten', 'getContrastRatio'])]]);

// The static imports and re-exports of a module, without the type-only ones.
function staticImports(text: string): { source: string; names: string[] }[] {
  const out: { source: string; names: string[] }[] = [];
  const re = /^(?:import|export)\s+(type\s+)?(?:([^'";]*?)\s+from\s+)?'([^']+)';/gms;
  for (const m of text.matchAll(re)) {
    if (m[1]) continue;
    const clause = m[2] ?? '';
    const braces = /\{([^}]*)\}/.exec(clause);
    const named = braces
      ? braces[1]
          .split(',')
          .map((s) => s.trim())
          .filter((s) => s && !s.startsWith('type '))
          .map((s) => s.split(/\s+as\s+/)[0])
      : [];
    const other = clause
      .replace(/\{[^}]*\}/, '')
      .replace(/,/g, ' ')
      .trim();
    // Only type names between the braces and nothing beside them: erased from the build.
    if (braces && named.length === 0 && !other) continue;
    out.push({ source: m[3], names: other ? [...named, other] : named });
  }
  return out;
}

function resolve(from: string, source: string): string | undefined {
  const base = join(dirname(from), source);
  for (const c of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (existsSync(c) && /\.tsx?$/.test(c)) return c;
  }
  return undefined;
}

function firstFrameLibraryImports(): string[] {
  const seen = new Set<string>();
  const found: string[] = [];
  const walk = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const { source, names } of staticImports(readFileSync(file, 'utf8'))) {
      if (source.startsWith('.')) {
        const next = resolve(file, source);
        if (next) walk(next);
        continue;
      }
      if (!/^@mui\/|^@emotion\//.test(source)) continue;
      const allowed = ALLOWED.get(source);
      const bad = allowed ? names.filter((n) => !allowed.has(n)) : names;
      if (!allowed || bad.length) found.push(`${relative(SRC, file)}: ${source} {${bad.join(', ')}}`);
    }
  };
  for (const e of ENTRIES) walk(join(SRC, e));
  return found;
}

describe("the first frame's modules", () => {
  it('import none of the component library but its colour functions', () => {
    expect(firstFrameLibraryImports()).toEqual([]);
  });

  it.each([
    ["import { Box, alpha } from '@mui/material';", [{ source: '@mui/material', names: ['Box', 'alpha'] }]],
    ["import type { Theme } from '@mui/material';", []],
    ["import { type Theme } from '@mui/material/styles';", []],
    ["import Tooltip from '@mui/material/Tooltip';", [{ source: '@mui/material/Tooltip', names: ['Tooltip'] }]],
    [
      "import {\n  alpha as a,\n  type X,\n} from '@mui/material/styles';",
      [{ source: '@mui/material/styles', names: ['alpha'] }],
    ],
    ["export { Stack } from './plain';", [{ source: './plain', names: ['Stack'] }]],
    ["import './styles.css';", [{ source: './styles.css', names: [] }]],
    ["const X = lazy(() => import('@mui/material/Menu'));", []],
  ])('reads %j', (text, expected) => expect(staticImports(text)).toEqual(expected));
});
