// What the interface sets on every code editor; the package's own defaults do the rest.
import type { editor } from 'monaco-editor';

import { isMacInterface } from '../../pages/settings/system-proxy-logic';

export function editorFontFamily(mac = isMacInterface()): string {
  const fonts = [
    'Fira Code',
    'JetBrains Mono',
    'Roboto Mono',
    '"Source Code Pro"',
    'Consolas',
    'Menlo',
    'Monaco',
    'monospace',
    '"Courier New"',
    '"Apple Color Emoji"',
  ];
  if (!mac) fonts.push('"twemoji mozilla"', '"Noto Color Emoji"');
  return fonts.join(', ');
}

// The package names its light theme "vs".
export const editorTheme = (mode: 'light' | 'dark') => (mode === 'light' ? 'vs' : 'vs-dark');

// The minimap only pays off on a wide document.
export const showMinimap = (width: number) => width >= 1500;

export function baseOptions(width: number): editor.IStandaloneEditorConstructionOptions {
  return {
    tabSize: 2,
    minimap: { enabled: showMinimap(width) },
    mouseWheelZoom: true,
    quickSuggestions: { strings: true, comments: true, other: true },
    padding: { top: 33 },
    fontFamily: editorFontFamily(),
    fontLigatures: false,
    smoothScrolling: true,
  };
}
