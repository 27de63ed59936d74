// No module of the interface reaches itself through its imports, dynamic ones included: in a
// cycle, whichever module the bundler evaluates first sees the other's bindings unset.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The modules a file imports at run time, as written: type-only imports and re-exports are
// erased by the compiler and count for nothing.
function runtimeImports(name: string, text: string): string[] {
  const kind = name.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(name, text, ts.ScriptTarget.Latest, false, kind);
  const out: string[] = [];
  const typeOnly = (names: ts.NamedImports | ts.NamedExports) =>
    names.elements.length > 0 && names.elements.every((e) => e.isTypeOnly);
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause;
      const erased =
        clause !== undefined &&
        (clause.isTypeOnly ||
          (clause.name === undefined &&
            clause.namedBindings !== undefined &&
            ts.isNamedImports(clause.namedBindings) &&
            typeOnly(clause.namedBindings)));
      if (!erased) out.push(node.moduleSpecifier.text);
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const erased =
        node.isTypeOnly ||
        (node.exportClause !== undefined && ts.isNamedExports(node.exportClause) && typeOnly(node.exportClause));
      if (!erased) out.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteralLike(arg)) out.push(arg.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return out;
}

// The module a relative specifier names among `files` (paths with '/'), if it is one of them.
function resolve(from: string, specifier: string, files: Set<string>): string | undefined {
  if (!specifier.startsWith('./') && !specifier.startsWith('../')) return undefined;
  const base = posix.join(posix.dirname(from), specifier.replace(/\?.*$/, ''));
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find((c) => files.has(c));
}

// Each cycle of the import graph of `sources` (path -> text), as the modules along one round
// of it, the first repeated at the end.
function importCycles(sources: Record<string, string>): string[][] {
  const files = new Set(Object.keys(sources));
  const edges = new Map<string, string[]>();
  for (const [path, text] of Object.entries(sources)) {
    const targets = runtimeImports(path, text).flatMap((s) => resolve(path, s, files) ?? []);
    edges.set(path, [...new Set(targets)].sort());
  }
  // Tarjan's strongly connected components; one with more than one module, or a module that
  // imports itself, holds a cycle.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const components: string[][] = [];
  const connect = (v: string) => {
    index.set(v, index.size);
    low.set(v, index.get(v)!);
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v)!) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const component: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      component.push(w);
    } while (w !== v);
    if (component.length > 1 || edges.get(v)!.includes(v)) components.push(component);
  };
  for (const v of [...files].sort()) if (!index.has(v)) connect(v);
  // One round through each component, from its first module, for the message.
  const rounds = components.map((component) => {
    const inside = new Set(component);
    const start = [...component].sort()[0];
    const path = [start];
    const seen = new Set([start]);
    const walk = (v: string): boolean => {
      for (const w of edges.get(v)!) {
        if (w === start) return true;
        if (!inside.has(w) || seen.has(w)) continue;
        seen.add(w);
        path.push(w);
        if (walk(w)) return true;
        path.pop();
      }
      return false;
    };
    walk(start);
    return [...path, start];
  });
  return rounds.sort((a, b) => a[0].localeCompare(b[0]));
}

describe('the import cycle check', () => {
  it('finds a cycle closed by a dynamic import, through an index and a query suffix', () => {
    expect(
      importCycles({
        'routes.tsx': "const load = () => import('./pages/Home');",
        'pages/Home.tsx': "import { preload } from '../routes';\nimport W from '../shell?worker';",
        'shell/index.ts': "export { invoke } from './backend';",
        'shell/backend.ts': "import { take } from '../shell';",
        'alone.ts': "import './routes';",
      }),
    ).toEqual([
      ['pages/Home.tsx', 'routes.tsx', 'pages/Home.tsx'],
      ['shell/backend.ts', 'shell/index.ts', 'shell/backend.ts'],
    ]);
  });

  it.each([
    'import type { A } from "./a";',
    'import { type A, type B } from "./a";',
    'export type { A } from "./a";',
    'export { type A } from "./a";',
    'type A = import("./a").A;',
    'import data from "./a.json";',
    'import { a } from "a";',
  ])('counts no erased or outside import: %s', (b) => {
    expect(importCycles({ 'a.ts': "import { b } from './b';", 'b.ts': b })).toEqual([]);
  });

  it('counts an import that keeps a value beside a type, and a bare one', () => {
    for (const b of ['import { type A, a } from "./a";', 'import "./a";', 'export * from "./a";'])
      expect(importCycles({ 'a.ts': "import { b } from './b';", 'b.ts': b }), b).toHaveLength(1);
  });
});

describe('the interface', () => {
  it('has no import cycle', () => {
    const root = dirname(fileURLToPath(import.meta.url));
    const sources: Record<string, string> = {};
    const read = (dir: string) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, e.name);
        const name = relative(root, path).split('\\').join('/');
        if (e.isDirectory()) {
          if (name !== 'test') read(path);
        } else if (/\.tsx?$/.test(e.name) && !/\.test\.tsx?$|\.d\.ts$/.test(e.name)) {
          sources[name] = readFileSync(path, 'utf8');
        }
      }
    };
    read(root);
    expect(Object.keys(sources)).toContain('components/layout/routes.tsx');
    expect(importCycles(sources)).toEqual([]);
  });
});
