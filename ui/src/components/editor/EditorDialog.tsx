// The shared dialog for reading and editing a text file in the code editor.
import ContentPasteRounded from '@mui/icons-material/ContentPasteRounded';
import FilterNoneRounded from '@mui/icons-material/FilterNoneRounded';
import FormatPaintRounded from '@mui/icons-material/FormatPaintRounded';
import OpenInFullRounded from '@mui/icons-material/OpenInFullRounded';
import {
  Box,
  Button,
  ButtonGroup,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  Tooltip,
} from '@mui/material';
import type { editor } from 'monaco-editor';
import { type ReactNode, useEffect, useRef, useState } from 'react';

import { LoadingOverlay } from '../base/LoadingOverlay';
import { useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { readClipboardText } from '../../pages/profiles/platform';
import { useWindow } from '../../theme/window';
import { CodeEditor, type EditorInstance, type EditorLanguage } from './CodeEditor';

export interface EditorDialogProps {
  open: boolean;
  title?: ReactNode;
  description?: ReactNode;
  value: string;
  language: EditorLanguage;
  path?: string;
  readOnly?: boolean;
  loading?: boolean;
  dirty?: boolean;
  saveDisabled?: boolean;
  onChange?: (text: string) => void;
  onSave?: () => Promise<void> | void;
  onResetToDefault?: () => void;
  onClose: () => void;
  onValidate?: (markers: editor.IMarker[]) => void;
}

// Replaces every selection by the text in one edit, so one undo takes the whole paste away.
export function pasteInto(ed: Pick<EditorInstance, 'getSelections' | 'pushUndoStop' | 'executeEdits' | 'focus'>, text: string) {
  const selections = ed.getSelections();
  if (!text || !selections || selections.length === 0) return false;
  ed.pushUndoStop();
  ed.executeEdits(
    'paste',
    selections.map((range) => ({ range, text, forceMoveMarkers: true })),
  );
  ed.pushUndoStop();
  ed.focus();
  return true;
}

// Nothing of the dialog, nor its editor, exists while it is closed.
export function EditorDialog(p: EditorDialogProps) {
  return p.open ? <OpenEditorDialog {...p} /> : null;
}

function OpenEditorDialog(p: EditorDialogProps) {
  const t = useT();
  const { toggleMaximize, currentWindow } = useWindow();
  const [maximized, setMaximized] = useState(false);
  const editorRef = useRef<EditorInstance | null>(null);
  const readOnly = !!p.readOnly;
  const loading = !!p.loading;

  const readMaximized = () =>
    currentWindow.isMaximized().then(
      (m) => setMaximized(m),
      () => {},
    );

  useEffect(() => {
    void readMaximized();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const unlisten = currentWindow.onResized(() => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        void readMaximized();
        editorRef.current?.layout();
      }, 100);
    });
    return () => {
      clearTimeout(timer);
      unlisten.then((u) => u()).catch(() => {});
    };
    // The window object is one for the whole run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const fail = (e: unknown) => pushNotice.error(e);

  const paste = useLockFn(async () => {
    if (readOnly || loading || !editorRef.current) return;
    try {
      pasteInto(editorRef.current, await readClipboardText());
    } catch (e) {
      fail(e);
    }
  });
  const format = useLockFn(async () => {
    if (loading) return;
    try {
      await editorRef.current?.getAction('editor.action.formatDocument')?.run();
    } catch (e) {
      fail(e);
    }
  });
  const maximize = useLockFn(async () => {
    try {
      await toggleMaximize();
      await readMaximized();
      editorRef.current?.layout();
    } catch (e) {
      fail(e);
    }
  });
  // Busy until the system answers, which may wait behind a running configuration update.
  const [saving, setSaving] = useState(false);
  const save = useLockFn(async () => {
    setSaving(true);
    try {
      await p.onSave?.();
      await p.onClose();
    } catch (e) {
      fail(e);
    } finally {
      setSaving(false);
    }
  });
  const close = () => {
    try {
      p.onClose();
    } catch (e) {
      fail(e);
    }
  };

  return (
    <Dialog open onClose={close} maxWidth="xl" fullWidth disableEnforceFocus>
      <DialogTitle>{p.title ?? t('profiles.components.menu.editFile')}</DialogTitle>
      <DialogContent sx={{ height: 'calc(100vh - 185px)', display: 'flex', flexDirection: 'column', overflow: 'hidden', pb: 1 }}>
        {p.description}
        <Box sx={{ position: 'relative', flex: 1, minHeight: 0 }} data-testid="editor-area">
          {loading ? (
            <LoadingOverlay isLoading />
          ) : (
            <CodeEditor
              dialog
              value={p.value}
              language={p.language}
              path={p.path}
              readOnly={readOnly}
              readOnlyMessage={t('profiles.modals.editor.messages.readOnly')}
              onChange={p.onChange}
              onValidate={p.onValidate}
              onMount={(ed) => {
                editorRef.current = ed;
              }}
            />
          )}
          <ButtonGroup variant="contained" size="small" sx={{ position: 'absolute', left: 14, bottom: 8, zIndex: 1 }}>
            {!readOnly && (
              <Tooltip title={t('profiles.page.actions.paste')}>
                <span>
                  <IconButton
                    size="small"
                    color="inherit"
                    aria-label={t('profiles.page.actions.paste')}
                    disabled={loading}
                    onClick={() => void paste()}
                  >
                    <ContentPasteRounded fontSize="inherit" />
                  </IconButton>
                </span>
              </Tooltip>
            )}
            {!readOnly && (
              <Tooltip title={t('profiles.modals.editor.actions.format')}>
                <span>
                  <IconButton
                    size="small"
                    color="inherit"
                    aria-label={t('profiles.modals.editor.actions.format')}
                    disabled={loading}
                    onClick={() => void format()}
                  >
                    <FormatPaintRounded fontSize="inherit" />
                  </IconButton>
                </span>
              </Tooltip>
            )}
            <Tooltip title={t(maximized ? 'shared.window.minimize' : 'shared.window.maximize')}>
              <IconButton
                size="small"
                color="inherit"
                aria-label={t(maximized ? 'shared.window.minimize' : 'shared.window.maximize')}
                onClick={() => void maximize()}
              >
                {maximized ? <FilterNoneRounded fontSize="inherit" /> : <OpenInFullRounded fontSize="inherit" />}
              </IconButton>
            </Tooltip>
          </ButtonGroup>
        </Box>
      </DialogContent>
      <DialogActions>
        {!readOnly && p.onResetToDefault && (
          <Button variant="outlined" color="warning" disabled={loading} onClick={p.onResetToDefault}>
            {t('shared.actions.resetToDefault')}
          </Button>
        )}
        <Button variant="outlined" onClick={close}>
          {readOnly ? t('shared.actions.close') : t('shared.actions.cancel')}
        </Button>
        {!readOnly && (
          <Button
            variant="contained"
            disabled={saving || loading || !!p.saveDisabled || p.dirty === false}
            aria-busy={saving}
            startIcon={saving ? <CircularProgress size={16} color="inherit" /> : undefined}
            onClick={() => void save()}
            data-testid="editor-save"
          >
            {t('shared.actions.save')}
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
