// The package's browser entry, typed as the package itself.
declare module 'monaco-editor/esm/vs/editor/editor.main.js' {
  export * from 'monaco-editor';
}
