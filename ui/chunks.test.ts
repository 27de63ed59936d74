import { parseAst } from 'rollup/parseAst';
import { describe, expect, it } from 'vitest';

import { closure, firstPageModules, type ModuleFacts } from './chunks';

// A small graph in the bundler's terms: each module's code, whether any of it is kept, and
// where its sources resolve.
interface Fixture {
  code: string;
  included: boolean;
  imports?: string[];
  exports?: string[];
  sideEffects?: boolean;
}

function factsFrom(graph: Record<string, Fixture>) {
  return (id: string): ModuleFacts | null => {
    const m = graph[id];
    if (!m) return null;
    return {
      isIncluded: m.included,
      importedIds: m.imports ?? [],
      exports: m.exports ?? [],
      ast: parseAst(m.code) as unknown as ModuleFacts['ast'],
      moduleSideEffects: m.sideEffects ?? true,
    };
  };
}

// A component library behind a re-export file, as @mui/material is: the entry uses Paper,
// the first page Paper, Button and a helper re-exported a second level down, and another
// page the Slider, which only the re-export file leads to.
const library: Record<string, Fixture> = {
  'main.js': {
    code: "import { Paper } from 'lib'; import './own.js'; const load = () => import('./page.js');",
    included: true,
    imports: ['lib/index.js', 'own.js'],
  },
  'own.js': { code: 'export const own = 1;', included: true },
  'lib/index.js': {
    code:
      "export { default as Paper } from './Paper.js'; export { default as Button } from './Button.js';" +
      "export { default as Slider } from './Slider.js'; export * from './styles/index.js';",
    included: false,
    imports: ['lib/Paper.js', 'lib/Button.js', 'lib/Slider.js', 'lib/styles/index.js'],
    exports: ['Paper', 'Button', 'Slider', 'alpha'],
  },
  'lib/styles/index.js': {
    code: "export { alpha } from './alpha.js';",
    included: false,
    imports: ['lib/styles/alpha.js'],
    exports: ['alpha'],
  },
  'lib/styles/alpha.js': { code: 'export const alpha = 1;', included: true, exports: ['alpha'] },
  'lib/Paper.js': { code: 'export default 1;', included: true, exports: ['default'] },
  'lib/Button.js': { code: 'export default 1;', included: true, exports: ['default'] },
  'lib/Slider.js': { code: 'export default 1;', included: true, exports: ['default'] },
  'page.js': {
    code: "import { Paper, Button as B, alpha } from 'lib'; import Card from './Card.js'; export default [Paper, B, alpha, Card];",
    included: true,
    imports: ['lib/index.js', 'Card.js'],
  },
  'Card.js': {
    code: "export { Button as default } from 'lib';",
    included: true,
    imports: ['lib/index.js'],
  },
};

describe('first page modules', () => {
  it('follows an import through re-export files to the modules defining the names, and no further', () => {
    const facts = factsFrom(library);
    expect([...closure('main.js', facts)].sort()).toEqual(['lib/Paper.js', 'main.js', 'own.js']);
    // Paper stays with the entry; the Slider, which only another page uses, stays out.
    expect([...firstPageModules(['main.js'], 'page.js', facts)].sort()).toEqual([
      'Card.js',
      'lib/Button.js',
      'lib/styles/alpha.js',
      'page.js',
    ]);
  });

  it('takes everything behind a re-export file for a namespace import or a re-export of all', () => {
    const graph = {
      ...library,
      'page.js': { code: "import * as lib from 'lib'; export default lib;", included: true, imports: ['lib/index.js'] },
    };
    expect([...firstPageModules(['main.js'], 'page.js', factsFrom(graph))]).toEqual(
      expect.arrayContaining(['lib/Button.js', 'lib/Slider.js', 'lib/styles/alpha.js']),
    );
  });

  it('falls back to every import when the sources do not line up with the resolved modules', () => {
    // An unresolved source leaves the numbering unknown: nothing may be left out.
    const graph = {
      ...library,
      'page.js': {
        code: "import { Button } from 'lib'; import x from 'gone'; export default [Button, x];",
        included: true,
        imports: ['lib/index.js'],
      },
    };
    const got = firstPageModules(['main.js'], 'page.js', factsFrom(graph));
    expect([...got]).toEqual(expect.arrayContaining(['lib/Button.js', 'lib/Slider.js']));
  });

  it('passes a name through a module without side effects that re-exports it, but keeps the module for its own names', () => {
    // As `zero-styled` is: it re-exports `styled` and defines `globalCss`. The entry takes only
    // `styled`, so the module's own code is the first page's, not the entry's; a module with
    // side effects runs wherever it is imported and stays with the entry.
    const graph = (sideEffects: boolean): Record<string, Fixture> => ({
      'main.js': { code: "import { styled } from './zero.js';", included: true, imports: ['zero.js'] },
      'zero.js': {
        code: "export { default as styled } from './styled.js'; export function globalCss() {}",
        included: true,
        imports: ['styled.js'],
        exports: ['styled', 'globalCss'],
        sideEffects,
      },
      'styled.js': { code: 'export default 1;', included: true, exports: ['default'] },
      'page.js': {
        code: "import { styled, globalCss } from './zero.js'; export default [styled, globalCss];",
        included: true,
        imports: ['zero.js'],
      },
    });
    expect([...closure('main.js', factsFrom(graph(false)))].sort()).toEqual(['main.js', 'styled.js']);
    expect([...firstPageModules(['main.js'], 'page.js', factsFrom(graph(false)))].sort()).toEqual(['page.js', 'zero.js']);
    expect([...firstPageModules(['main.js'], 'page.js', factsFrom(graph(true)))]).toEqual(['page.js']);
  });
});
