// One code editor instance. The package itself is fetched on first use (monaco-loader);
// until then the area stays empty.
import { useTheme } from '@mui/material';
import type { editor } from 'monaco-editor';
import { useEffect, useRef, useState } from 'react';

import { baseOptions, editorTheme } from './editor-options';
import { ensureSetUp, type Monaco } from './monaco-loader';

export type EditorLanguage = 'yaml' | 'javascript' | 'css';
export type EditorInstance = editor.IStandaloneCodeEditor;

interface Props {
  value: string;
  language: EditorLanguage;
  // Names the model; decides the schema binding (*.yaml paths are checked against the core's schema).
  path?: string;
  readOnly?: boolean;
  readOnlyMessage?: string;
  // The dialog form: automatic layout, view state kept per path, decorations always drawn.
  dialog?: boolean;
  onChange?: (text: string) => void;
  onMount?: (ed: EditorInstance, monaco: Monaco) => void;
  onValidate?: (markers: editor.IMarker[]) => void;
}

const viewStates = new Map<string, editor.ICodeEditorViewState | null>();

export function CodeEditor(p: Props) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<EditorInstance | null>(null);
  const monacoRef = useRef<Monaco | null>(null);
  const [mounted, setMounted] = useState(false);
  const mode = useTheme().palette.mode;
  const latest = useRef(p);
  latest.current = p;

  useEffect(() => {
    let gone = false;
    let ed: EditorInstance | null = null;
    let model: editor.ITextModel | null = null;
    const subs: { dispose(): void }[] = [];
    ensureSetUp()
      .then((monaco) => {
        const el = host.current;
        if (gone || !el) return;
        const { path, language, value, readOnly, readOnlyMessage, dialog } = latest.current;
        const uri = path ? monaco.Uri.file(path) : undefined;
        if (uri) monaco.editor.getModel(uri)?.dispose();
        model = monaco.editor.createModel(value, language, uri);
        ed = monaco.editor.create(el, {
          ...baseOptions(document.documentElement.clientWidth),
          model,
          theme: editorTheme(mode),
          readOnly: !!readOnly,
          ...(dialog
            ? {
                automaticLayout: true,
                readOnlyMessage: readOnlyMessage ? { value: readOnlyMessage } : undefined,
                renderValidationDecorations: 'on' as const,
              }
            : { automaticLayout: true }),
        });
        if (dialog && path && viewStates.has(path)) ed.restoreViewState(viewStates.get(path) ?? null);
        subs.push(ed.onDidChangeModelContent(() => latest.current.onChange?.(ed?.getValue() ?? '')));
        const resource = model.uri;
        subs.push(
          monaco.editor.onDidChangeMarkers((uris) => {
            if (uris.some((u) => u.toString() === resource.toString()))
              latest.current.onValidate?.(monaco.editor.getModelMarkers({ resource }));
          }),
        );
        editorRef.current = ed;
        monacoRef.current = monaco;
        setMounted(true);
        latest.current.onMount?.(ed, monaco);
      })
      .catch((e) => console.error('[CodeEditor] the editor could not be loaded:', e));
    return () => {
      gone = true;
      const { path, dialog } = latest.current;
      if (ed && dialog && path) viewStates.set(path, ed.saveViewState());
      subs.forEach((s) => s.dispose());
      ed?.dispose();
      model?.dispose();
      editorRef.current = null;
    };
    // One instance per mount; later changes of the inputs are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const ed = editorRef.current;
    if (ed && ed.getValue() !== p.value) ed.setValue(p.value);
  }, [p.value, mounted]);

  useEffect(() => {
    monacoRef.current?.editor.setTheme(editorTheme(mode));
  }, [mode, mounted]);

  useEffect(() => {
    editorRef.current?.updateOptions({ readOnly: !!p.readOnly });
  }, [p.readOnly, mounted]);

  return (
    <div ref={host} data-testid="code-editor" data-ready={mounted ? 'true' : 'false'} style={{ width: '100%', height: '100%' }} />
  );
}
