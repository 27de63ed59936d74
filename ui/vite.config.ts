/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';
import type { ManualChunkMeta, OutputChunk } from 'rollup';

import { firstPageModules, type ModuleFacts } from './chunks';

// The module of the page the window opens on.
const FIRST_PAGE = '/src/pages/home/HomePage.tsx';

// The first page's chunk and everything it imports are fetched and compiled beside the
// entry, not only once the entry has run and asked for them.
function preloadFirstPage(): Plugin {
  return {
    name: 'tarnwick-preload-first-page',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((c): c is OutputChunk => c.type === 'chunk');
        const byName = new Map(chunks.map((c) => [c.fileName, c]));
        const page = chunks.find((c) => c.isDynamicEntry && c.moduleIds.some((id) => id.endsWith(FIRST_PAGE)));
        if (!page) throw new Error(`no chunk holds the first page ${FIRST_PAGE}`);
        const closure = (start: OutputChunk[]) => {
          const seen = new Set<string>();
          const walk = (c: OutputChunk) => {
            if (seen.has(c.fileName)) return;
            seen.add(c.fileName);
            for (const f of c.imports) {
              const next = byName.get(f);
              if (next) walk(next);
            }
          };
          start.forEach(walk);
          return seen;
        };
        // Vite already preloads what the entry imports statically.
        const already = closure(chunks.filter((c) => c.isEntry));
        return [...closure([page])]
          .filter((f) => !already.has(f))
          .map((f) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

// A module of a language's texts; the group is the language.
const TEXTS_MODULE = /\/src\/locales\/([^/]+)\/[^/]+\.json$/;

// Each language's text chunks, for the index page's start-up script: once it knows the
// language it has them fetched beside the entry rather than after the entry has run.
function textChunksByLanguage(): Plugin {
  return {
    name: 'tarnwick-text-chunks',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const table: Record<string, string[]> = {};
        for (const c of Object.values(ctx.bundle ?? {})) {
          if (c.type !== 'chunk') continue;
          const langs = new Set(c.moduleIds.map((id) => TEXTS_MODULE.exec(id)?.[1]));
          for (const lang of langs) if (lang) (table[lang] ??= []).push(`/${c.fileName}`);
        }
        if (Object.keys(table).length === 0) throw new Error('no text chunks in the bundle');
        return [
          {
            tag: 'script',
            children: `window.__TARNWICK_TEXT_CHUNKS=${JSON.stringify(table)};`,
            injectTo: 'head-prepend' as const,
          },
        ];
      },
    },
  };
}

// Libraries the first frame needs, each in a chunk of its own so that the browser fetches
// and compiles them side by side rather than as one long script.
const vendorChunks: Record<string, string> = {
  react: 'react',
  'react-dom': 'react',
  scheduler: 'react',
  'use-sync-external-store': 'react',
  'react-router': 'router',
  cookie: 'router',
  'set-cookie-parser': 'router',
  '@tanstack/query-core': 'query',
  '@tanstack/react-query': 'query',
  i18next: 'i18n',
  'react-i18next': 'i18n',
};

function vendorChunk(id: string): string | undefined {
  // A language's texts all load together: one request rather than one for each section.
  const texts = TEXTS_MODULE.exec(id);
  if (texts) return `texts-${texts[1]}`;
  // The bundler's helper for CommonJS modules, which React is.
  if (id.includes('commonjsHelpers')) return 'react';
  const m = /node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id);
  return m ? vendorChunks[m[1]] : undefined;
}

// What the first page needs beyond the entry goes into one chunk: split along the other
// pages' lines it was some fifty files, each a request, a response and a compile on the
// page's main thread ahead of the first frame. Only what the first page loads joins it,
// and nothing is pulled in behind it, so the first load grows by nothing.
function firstPageChunks(): (id: string, api: ManualChunkMeta) => string | undefined {
  let firstPage: Set<string> | undefined;
  return (id, api) => {
    const own = vendorChunk(id);
    if (own) return own;
    if (!firstPage) {
      const ids = [...api.getModuleIds()];
      const page = ids.find((m) => m.endsWith(FIRST_PAGE));
      if (!page) throw new Error(`no module is the first page ${FIRST_PAGE}`);
      const entries = ids.filter((m) => api.getModuleInfo(m)?.isEntry);
      firstPage = firstPageModules(entries, page, (m) => api.getModuleInfo(m) as ModuleFacts | null);
    }
    return firstPage.has(id) ? 'first-page' : undefined;
  };
}

export default defineConfig({
  plugins: [react(), preloadFirstPage(), textChunksByLanguage()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    reportCompressedSize: false,
    chunkSizeWarningLimit: 800,
    rollupOptions: { output: { manualChunks: firstPageChunks(), onlyExplicitManualChunks: true } },
  },
  server: { host: '127.0.0.1', port: 3000, strictPort: true },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'chunks.test.ts'],
    // Only to end a hang (ctest's own limit is 600 s): a test that waits for its acknowledgements
    // must not fail because the C++ tests or a build hold the CPU.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    setupFiles: ['src/test/bounds.ts'],
  },
});
