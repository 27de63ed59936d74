import { describe, expect, it } from 'vitest';

import { pasteInto } from './EditorDialog';
import { baseOptions, editorFontFamily, editorTheme, showMinimap } from './editor-options';
import { workerFor, type WorkerTable } from './monaco-loader';

describe('paste into the editor', () => {
  const fake = (selections: unknown[] | null) => {
    const log: string[] = [];
    return {
      log,
      ed: {
        getSelections: () => selections as never,
        pushUndoStop: () => {
          log.push('stop');
          return true;
        },
        executeEdits: (_: unknown, edits: { range: unknown; text: string | null; forceMoveMarkers?: boolean }[]) => {
          log.push(`edit ${edits.map((e) => `${String(e.range)}=${e.text}${e.forceMoveMarkers ? '>' : ''}`).join(',')}`);
          return true;
        },
        focus: () => log.push('focus'),
      },
    };
  };

  it('replaces every selection in one edit between two undo stops', () => {
    const { ed, log } = fake(['a', 'b', 'c']);
    expect(pasteInto(ed, 'X')).toBe(true);
    expect(log).toEqual(['stop', 'edit a=X>,b=X>,c=X>', 'stop', 'focus']);
  });

  it.each([
    ['an empty clipboard', ['a'], ''],
    ['no selection', [], 'X'],
    ['no selections at all', null, 'X'],
  ])('does nothing with %s', (_, selections, text) => {
    const { ed, log } = fake(selections);
    expect(pasteInto(ed, text)).toBe(false);
    expect(log).toEqual([]);
  });
});

describe('editor set-up', () => {
  it('shows the minimap only on a wide document', () => {
    expect(showMinimap(1400)).toBe(false);
    expect(showMinimap(1500)).toBe(true);
    expect(baseOptions(1600).minimap).toEqual({ enabled: true });
    expect(baseOptions(1400)).toMatchObject({
      tabSize: 2,
      padding: { top: 33 },
      fontLigatures: false,
      minimap: { enabled: false },
    });
  });

  it('lists the fonts in order, with the emoji font last off the Mac', () => {
    expect(editorFontFamily(false)).toBe(
      'Fira Code, JetBrains Mono, Roboto Mono, "Source Code Pro", Consolas, Menlo, Monaco, monospace, "Courier New", "Apple Color Emoji", "twemoji mozilla", "Noto Color Emoji"',
    );
    expect(editorFontFamily(true).endsWith('"Apple Color Emoji"')).toBe(true);
  });

  it('follows the interface theme', () => {
    expect(editorTheme('dark')).toBe('vs-dark');
    expect(editorTheme('light')).toBe('vs');
  });

  it('serves each language family from its own worker', () => {
    class A {}
    class B {}
    class C {}
    class D {}
    const table = { editor: A, css: B, ts: C, yaml: D } as unknown as WorkerTable;
    expect(
      ['css', 'less', 'scss', 'typescript', 'javascript', 'yaml', 'json', undefined].map((l) => workerFor(l, table)),
    ).toEqual([B, B, B, C, C, D, A, A]);
  });
});
