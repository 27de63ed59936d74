// Which modules the first page needs beyond what the entry needs, for the build's chunk rule.
//
// A module's `importedIds` name every module it imports, and an import from a re-export
// file such as `@mui/material` then names the whole library. The bundler follows such an
// import to the modules that define the names imported; this does the same, so that the
// sets below hold what is really loaded, not every module behind a re-export file.

// What the rule reads of a module; the bundler's module information has these fields.
export interface ModuleFacts {
  // False for a module none of whose code is kept: a pure re-export file or unused code.
  isIncluded: boolean | null;
  importedIds: readonly string[];
  // The module's names as exported, re-exports included.
  exports: readonly string[] | null;
  ast: { body: readonly unknown[] } | null;
  // False for a module the bundler may leave out wherever none of its own names is used.
  moduleSideEffects?: boolean | 'no-treeshake';
}

// Whether an import of names from the module needs only the modules defining them: a pure
// re-export file, or a module without side effects whose own code the bundler keeps only
// where its own names are used (the component library's `zero-styled`, which defines a few
// names beside re-exporting `styled`).
const passesThrough = (facts: ModuleFacts | null | undefined) =>
  facts?.isIncluded === false || facts?.moduleSideEffects === false;

export type FactsOf = (id: string) => ModuleFacts | null | undefined;

interface Named {
  type: string;
  name?: string;
  value?: unknown;
}

interface Binding {
  type: string;
  imported?: Named;
  local?: Named;
  exported?: Named;
}

interface Statement {
  type: string;
  source?: { value?: unknown } | null;
  specifiers?: readonly Binding[];
  exported?: Named | null;
}

const nameOf = (n: Named | undefined): string | undefined =>
  n?.type === 'Identifier' ? n.name : typeof n?.value === 'string' ? n.value : undefined;

// The module's static imports and re-exports in the order the bundler numbers them: by the
// first appearance of each source.
function declarations(facts: ModuleFacts): { statement: Statement; id: string }[] | undefined {
  const body = (facts.ast?.body ?? []) as Statement[];
  const withSource = body.filter(
    (s) =>
      (s.type === 'ImportDeclaration' || s.type === 'ExportNamedDeclaration' || s.type === 'ExportAllDeclaration') &&
      typeof s.source?.value === 'string',
  );
  const order: string[] = [];
  for (const s of withSource) {
    const source = s.source!.value as string;
    if (!order.includes(source)) order.push(source);
  }
  // Sources the bundler left out (external, unresolved) would shift the numbering.
  if (order.length !== facts.importedIds.length) return undefined;
  return withSource.map((statement) => ({
    statement,
    id: facts.importedIds[order.indexOf(statement.source!.value as string)],
  }));
}

// The modules that define `name` as `id` exports it.
function definers(id: string, name: string, factsOf: FactsOf, seen: Set<string>): string[] {
  const key = `${id}\0${name}`;
  if (seen.has(key)) return [];
  seen.add(key);
  const facts = factsOf(id);
  if (!facts || !passesThrough(facts)) return [id];
  const decls = declarations(facts);
  if (!decls) return [...reexported(id, factsOf)];
  for (const { statement, id: from } of decls) {
    if (statement.type !== 'ExportNamedDeclaration') continue;
    const binding = statement.specifiers?.find((s) => nameOf(s.exported) === name);
    if (binding) return definers(from, nameOf(binding.local) ?? name, factsOf, seen);
  }
  for (const { statement, id: from } of decls) {
    if (statement.type !== 'ExportAllDeclaration') continue;
    if (statement.exported) {
      if (nameOf(statement.exported) === name) return [from];
    } else if (factsOf(from)?.exports?.includes(name)) {
      return definers(from, name, factsOf, seen);
    }
  }
  // Not passed on: defined here, unless nothing of the module is kept.
  return facts.isIncluded === false ? [] : [id];
}

// Everything a re-export file passes on, for an import of all its names.
function reexported(id: string, factsOf: FactsOf): Set<string> {
  const out = new Set<string>();
  const stack = [id];
  while (stack.length) {
    const m = stack.pop()!;
    if (out.has(m)) continue;
    out.add(m);
    const facts = factsOf(m);
    if (facts?.isIncluded === false) stack.push(...facts.importedIds);
  }
  return out;
}

// The modules `id` really depends on: through a re-export file, only those defining the
// names it imports.
export function dependencies(id: string, factsOf: FactsOf): string[] {
  const facts = factsOf(id);
  if (!facts) return [];
  const decls = declarations(facts);
  if (!decls) return facts.importedIds.flatMap((m) => [...reexported(m, factsOf)]);
  const out = new Set<string>();
  const seen = new Set<string>();
  for (const { statement, id: from } of decls) {
    const target = factsOf(from);
    const names = (statement.specifiers ?? []).map((s) =>
      s.type === 'ImportDefaultSpecifier' ? 'default' : nameOf(s.type === 'ExportSpecifier' ? s.local : s.imported),
    );
    // An import of nothing from a file none of whose code is kept runs nothing.
    if (!passesThrough(target) || (statement.type === 'ImportDeclaration' && names.length === 0)) {
      out.add(from);
    } else if (
      statement.type === 'ExportAllDeclaration' ||
      names.length === 0 ||
      names.some((n) => n === undefined) ||
      statement.specifiers!.some((s) => s.type === 'ImportNamespaceSpecifier')
    ) {
      for (const d of reexported(from, factsOf)) out.add(d);
    } else {
      for (const n of names) for (const d of definers(from, n!, factsOf, seen)) out.add(d);
    }
  }
  return [...out];
}

// `from` and what it depends on, transitively, without entering `except`.
export function closure(from: string, factsOf: FactsOf, except: ReadonlySet<string> = new Set()): Set<string> {
  const seen = new Set<string>();
  const stack = [from];
  while (stack.length) {
    const id = stack.pop()!;
    if (seen.has(id) || except.has(id)) continue;
    seen.add(id);
    // Nothing of it is kept, so none of its imports is run for it; what it re-exports is
    // reached from the modules that import the names.
    if (factsOf(id)?.isIncluded === false) continue;
    stack.push(...dependencies(id, factsOf));
  }
  return seen;
}

// The modules the first page loads that the entries do not.
export function firstPageModules(entries: readonly string[], page: string, factsOf: FactsOf): Set<string> {
  const entry = new Set<string>();
  for (const e of entries) for (const m of closure(e, factsOf)) entry.add(m);
  return closure(page, factsOf, entry);
}
