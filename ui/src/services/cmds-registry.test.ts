// Every backend command the interface calls, with the argument names it sends, against the
// reviewed golden of the backend's command registry. The names are read from the sources, so
// a new call is checked without being listed anywhere.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';

import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// Commands the interface calls that the backend does not have yet. This list only shrinks:
// the check fails once one of them is in the registry, so it is struck off as it is built.
const NOT_BUILT: string[] = [];

const src = join(__dirname, '..');
const goldenPath = join(src, '..', '..', 'tests', 'ipc', 'golden', 'registry.json');

interface RegistryArgument {
  name: string;
  type: { nullable?: unknown };
}
interface Registry {
  commands: { name: string; arguments: RegistryArgument[] }[];
}

// The bridge takes each declared snake_case argument under its camelCase key: underscores
// dropped, a letter after them upper-cased.
const camelCase = (snake: string) => snake.replace(/_+([a-z]?)/g, (_, c: string) => c.toUpperCase());

interface CallSite {
  where: string;
  // The command name, or null where it is not a plain text the check can read.
  cmd: string | null;
  // The argument keys sent, or null where they are not a plain object the check can read.
  keys: string[] | null;
}

function literalText(node: ts.Expression | undefined): string | null {
  if (node && (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node))) return node.text;
  return null;
}

function objectKeys(node: ts.Expression | undefined): string[] | null {
  if (!node) return [];
  if (!ts.isObjectLiteralExpression(node)) return null;
  const keys: string[] = [];
  for (const p of node.properties) {
    if (!(ts.isPropertyAssignment(p) || ts.isShorthandPropertyAssignment(p)) || ts.isComputedPropertyName(p.name)) return null;
    keys.push(p.name.text);
  }
  return keys;
}

// How a function hands a command on: the name it builds around its first parameter, and the
// arguments it sends (a parameter of its own, or fixed keys; null where they cannot be read).
interface Forwarder {
  prefix: string;
  suffix: string;
  argsParam: number | null;
  keys: string[] | null;
}

// The command calls of one source file: calls of the shell's `invoke`, and calls of functions
// and methods that hand one of their parameters on as the command name
// (`const core = (cmd) => invoke(`plugin:x|${cmd}`)`), followed to their callers.
function findCalls(fileName: string, text: string): CallSite[] {
  const kind = fileName.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const where = (n: ts.Node) => `${fileName}:${file.getLineAndCharacterOfPosition(n.getStart()).line + 1}`;
  const classes = new Set<string>();
  const calls: ts.CallExpression[] = [];
  const collect = (n: ts.Node) => {
    if (ts.isClassDeclaration(n) && n.name) classes.add(n.name.text);
    if (ts.isCallExpression(n)) calls.push(n);
    ts.forEachChild(n, collect);
  };
  collect(file);

  const calleeName = (c: ts.CallExpression): string | undefined => {
    const e = c.expression;
    if (ts.isIdentifier(e)) return e.text;
    // Methods only through `this` or a class of this file, so that unrelated `.open()` calls stay out.
    if (
      ts.isPropertyAccessExpression(e) &&
      (e.expression.kind === ts.SyntaxKind.ThisKeyword || (ts.isIdentifier(e.expression) && classes.has(e.expression.text)))
    ) {
      return e.name.text;
    }
    return undefined;
  };
  const enclosingFunction = (n: ts.Node): ts.SignatureDeclaration | undefined => {
    for (let p = n.parent; p; p = p.parent) if (ts.isFunctionLike(p)) return p;
    return undefined;
  };
  const functionName = (f: ts.SignatureDeclaration): string | undefined => {
    if (f.name && ts.isIdentifier(f.name)) return f.name.text;
    const holder = f.parent;
    if ((ts.isVariableDeclaration(holder) || ts.isPropertyDeclaration(holder)) && ts.isIdentifier(holder.name))
      return holder.name.text;
    return undefined;
  };
  const paramIndex = (f: ts.SignatureDeclaration, e: ts.Expression | undefined) =>
    e && ts.isIdentifier(e) ? f.parameters.findIndex((p) => ts.isIdentifier(p.name) && p.name.text === e.text) : -1;

  const forwarders = new Map<string, Forwarder>([['invoke', { prefix: '', suffix: '', argsParam: 1, keys: null }]]);
  const forwarding = new Set<ts.CallExpression>();
  // Until no new forwarder turns up: a forwarder may call another.
  for (let grew = true; grew;) {
    grew = false;
    for (const c of calls) {
      const callee = forwarders.get(calleeName(c) ?? '');
      const f = enclosingFunction(c);
      const fname = f && functionName(f);
      if (!callee || !f || !fname || forwarding.has(c)) continue;
      const name = c.arguments[0];
      let local: { prefix: string; suffix: string } | null = null;
      if (paramIndex(f, name) === 0) local = { prefix: '', suffix: '' };
      else if (
        name &&
        ts.isTemplateExpression(name) &&
        name.templateSpans.length === 1 &&
        paramIndex(f, name.templateSpans[0].expression) === 0
      ) {
        local = { prefix: name.head.text, suffix: name.templateSpans[0].literal.text };
      }
      if (!local) continue;
      const args = callee.argsParam === null ? undefined : c.arguments[callee.argsParam];
      const ownArgs = paramIndex(f, args);
      forwarders.set(fname, {
        prefix: callee.prefix + local.prefix,
        suffix: local.suffix + callee.suffix,
        argsParam: callee.argsParam !== null && ownArgs >= 0 ? ownArgs : null,
        keys: callee.argsParam === null ? callee.keys : objectKeys(args),
      });
      forwarding.add(c);
      grew = true;
    }
  }

  const sites: CallSite[] = [];
  for (const c of calls) {
    const fw = forwarders.get(calleeName(c) ?? '');
    if (!fw || forwarding.has(c)) continue;
    const name = literalText(c.arguments[0]);
    sites.push({
      where: where(c),
      cmd: name === null ? null : fw.prefix + name + fw.suffix,
      keys: fw.argsParam === null ? fw.keys : objectKeys(c.arguments[fw.argsParam]),
    });
  }
  return sites;
}

function interfaceSources(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      // The test stand-ins are not the interface.
      if (path !== join(src, 'test')) out.push(...interfaceSources(path));
    } else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
      out.push(path);
    }
  }
  return out;
}

describe('the commands the interface calls', () => {
  const registry = JSON.parse(readFileSync(goldenPath, 'utf8')) as Registry;
  const registered = new Map(registry.commands.map((c) => [c.name, c.arguments]));
  const sites = interfaceSources(src).flatMap((f) => findCalls(relative(src, f), readFileSync(f, 'utf8')));
  // Plugin commands ("plugin:<name>|<command>") are answered by the shell's plugins, which
  // the registry does not describe, but for the core-API plugin's.
  const described = (cmd: string) => !cmd.startsWith('plugin:') || cmd.startsWith('plugin:mihomo|');
  const commandSites = sites.filter((s) => s.cmd !== null && described(s.cmd));
  const called = new Set(commandSites.map((s) => s.cmd!));

  it('are read from the sources', () => {
    // Every call names its command and arguments plainly, so none escapes the checks below.
    expect(sites.filter((s) => s.cmd === null || (s.keys === null && described(s.cmd)))).toEqual([]);
    // The reader sees the command client's calls, direct and through its helpers.
    expect([...called]).toEqual(expect.arrayContaining(['get_profiles', 'patch_profile', 'open_app_dir', 'get_auto_proxy']));
    expect(sites.map((s) => s.cmd)).toEqual(expect.arrayContaining(['plugin:mihomo|ws_logs', 'plugin:mihomo|get_version']));
  });

  it('are in the registry, or listed as not built yet', () => {
    const missing = [...called].filter((c) => !registered.has(c) && !NOT_BUILT.includes(c)).sort();
    expect(missing, 'called by the interface but not in the registry').toEqual([]);
    const nowBuilt = NOT_BUILT.filter((c) => registered.has(c));
    expect(nowBuilt, 'in the registry now: strike them off the not-built list').toEqual([]);
    const notCalled = NOT_BUILT.filter((c) => !called.has(c));
    expect(notCalled, 'no longer called by the interface: strike them off the not-built list').toEqual([]);
  });

  it('send the argument names the registry declares, and every argument it requires', () => {
    const faults: string[] = [];
    for (const s of commandSites) {
      const declared = registered.get(s.cmd!);
      if (!declared) continue;
      const keys = new Set(declared.map((a) => camelCase(a.name)));
      for (const k of s.keys!) if (!keys.has(k)) faults.push(`${s.where} ${s.cmd}: no argument '${k}'`);
      for (const a of declared) {
        if (a.type.nullable === undefined && !s.keys!.includes(camelCase(a.name))) {
          faults.push(`${s.where} ${s.cmd}: '${camelCase(a.name)}' not sent`);
        }
      }
    }
    expect(faults).toEqual([]);
  });
});

describe('the call reader', () => {
  it('reads direct calls and helpers that hand the name on, and marks what it cannot read', () => {
    const code = `
      const core = <T>(cmd: string, args?: Record<string, unknown>) => invoke<T>(\`plugin:p|\${cmd}\`, args);
      async function quiet(cmd: string) { await invoke<void>(cmd); }
      class Stream {
        static open(cmd: string, args = {}) { return core<number>(cmd, { ...args, onMessage: 1 }); }
        static logs = () => Stream.open('ws_logs', { level: 'info' });
      }
      export const a = (index: string) => invoke<void>('view_profile', { index, option: null });
      export const b = () => quiet('open_app_dir');
      export const c = () => core('get_version', { level: 'info' });
      export const d = (names: string[]) => quiet(names[0]);
      export const e = (args: object) => invoke('x', args);
      export const f = () => window.open('https://example.org');
    `;
    expect(findCalls('f.ts', code).map(({ cmd, keys }) => [cmd, keys])).toEqual([
      ['plugin:p|ws_logs', null],
      ['view_profile', ['index', 'option']],
      ['open_app_dir', []],
      ['plugin:p|get_version', ['level']],
      [null, []],
      ['x', null],
    ]);
  });
});
