// The code editor package, its language workers, the YAML extension, the core-configuration
// schema and the PAC typings: loaded together on first use, from the application's own assets,
// and kept for the rest of the run.
import type * as MonacoApi from 'monaco-editor';

export type Monaco = typeof MonacoApi;

export const CORE_SCHEMA_URI = 'tarnwick://schemas/core-config.json';

type WorkerCtor = new () => Worker;

export interface WorkerTable {
  editor: WorkerCtor;
  css: WorkerCtor;
  ts: WorkerCtor;
  yaml: WorkerCtor;
}

// The worker a language label asks for; anything unknown gets the generic editor worker.
export function workerFor(label: string | undefined, table: WorkerTable): WorkerCtor {
  switch (label) {
    case 'css':
    case 'less':
    case 'scss':
      return table.css;
    case 'typescript':
    case 'javascript':
      return table.ts;
    case 'yaml':
      return table.yaml;
    default:
      return table.editor;
  }
}

interface Loaded {
  monaco: Monaco;
  configureYaml: typeof import('monaco-yaml').configureMonacoYaml;
  schema: object;
  pac: { name: string; text: string };
}

let loading: Promise<Loaded> | null = null;
let setUp = false;

async function loadAll(): Promise<Loaded> {
  const [monaco, yamlExt, schema, pac, editorW, cssW, tsW, yamlW] = await Promise.all([
    // The package names its browser entry only as "module", which test runners skip.
    import('monaco-editor/esm/vs/editor/editor.main.js') as Promise<Monaco>,
    import('monaco-yaml'),
    import('./core-config-schema'),
    import('./pac-typings'),
    import('monaco-editor/esm/vs/editor/editor.worker?worker'),
    import('monaco-editor/esm/vs/language/css/css.worker?worker'),
    import('monaco-editor/esm/vs/language/typescript/ts.worker?worker'),
    import('monaco-yaml/yaml.worker?worker'),
  ]);
  const table: WorkerTable = { editor: editorW.default, css: cssW.default, ts: tsW.default, yaml: yamlW.default };
  self.MonacoEnvironment = {
    getWorker: (_moduleId: string, label: string) => new (workerFor(label, table))(),
  };
  return {
    monaco,
    configureYaml: yamlExt.configureMonacoYaml,
    schema: schema.default,
    pac: { name: pac.PAC_TYPINGS_NAME, text: pac.PAC_TYPINGS },
  };
}

export function loadMonaco(): Promise<Loaded> {
  loading ??= loadAll().catch((e) => {
    loading = null;
    throw e;
  });
  return loading;
}

// Runs once per run, before the first editor mounts.
export async function ensureSetUp(): Promise<Monaco> {
  const l = await loadMonaco();
  if (!setUp) {
    setUp = true;
    l.monaco.languages.typescript.javascriptDefaults.addExtraLib(l.pac.text, l.pac.name);
    l.configureYaml(l.monaco, {
      validate: true,
      enableSchemaRequest: true,
      completion: true,
      schemas: [{ uri: CORE_SCHEMA_URI, fileMatch: ['**/*.yaml', '**/*.yml'], schema: l.schema }],
    });
  }
  return l.monaco;
}
