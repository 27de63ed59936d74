import TerminalRounded from '@mui/icons-material/TerminalRounded';
import {
  Badge,
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Divider,
  IconButton,
  Menu,
  MenuItem,
  Tooltip,
  Typography,
  useTheme,
} from '@mui/material';
import { forwardRef, type MouseEvent, useImperativeHandle, useState } from 'react';

import { EmptyState } from '../../components/base/EmptyState';
import { EditorDialog } from '../../components/editor/EditorDialog';
import { getRuntimeYaml, viewProfile } from '../../services/cmds';
import { runMutation, useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { GlobalItemEditor } from './editors';

export type LogEntry = [string, string];

export const hasException = (logs: LogEntry[]) => logs.some(([level]) => level === 'exception');

export function ScriptConsole({ open, logs, onClose }: { open: boolean; logs: LogEntry[]; onClose: () => void }) {
  const t = useT();
  return (
    <Dialog open={open} onClose={onClose}>
      <DialogTitle>{t('profiles.components.global.console')}</DialogTitle>
      <DialogContent sx={{ width: 400, height: 300, overflowX: 'hidden', userSelect: 'text' }}>
        {logs.length === 0 ? (
          <EmptyState />
        ) : (
          logs.map(([level, text], i) => (
            <Box key={i} data-testid="script-log-entry">
              {i > 0 && <Divider sx={{ my: 0.5 }} />}
              <Chip
                size="small"
                variant="outlined"
                label={level}
                color={level === 'error' || level === 'exception' ? 'error' : 'default'}
                sx={{ mr: 1 }}
              />
              <Typography component="span" sx={{ wordBreak: 'break-all' }}>
                {text}
              </Typography>
            </Box>
          ))
        )}
      </DialogContent>
      <DialogActions>
        <Button variant="outlined" onClick={onClose}>
          {t('profiles.components.global.close')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

interface CardProps {
  uid: 'Merge' | 'Script';
  logs?: LogEntry[];
  // Called with the text as loaded and the saved text once the editor can save.
  onSave: (prev: string, next: string) => void;
}

export function GlobalItemCard({ uid, logs = [], onSave }: CardProps) {
  const t = useT();
  const theme = useTheme();
  const dark = theme.palette.mode === 'dark';
  const [anchor, setAnchor] = useState<{ left: number; top: number } | null>(null);
  const [consoleOpen, setConsoleOpen] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const title = t(uid === 'Merge' ? 'profiles.components.global.mergeTitle' : 'profiles.components.global.scriptTitle');
  const failed = hasException(logs);

  const openFile = useLockFn(async () => {
    try {
      await runMutation(() => viewProfile(uid), { id: 'view-profile', errorNotice: false });
    } catch (e) {
      pushNotice.error(e);
    }
  });

  return (
    <Box
      data-testid={`global-card-${uid}`}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        setAnchor({ left: e.clientX, top: e.clientY });
      }}
      onDoubleClick={() => setEditorOpen(true)}
      sx={{
        borderRadius: '8px',
        p: '8px 16px',
        bgcolor: dark ? '#282A36' : '#ffffff',
        color: dark ? 'rgba(255,255,255,0.65)' : 'text.secondary',
        minHeight: 68,
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Tooltip title={title}>
          <Typography noWrap sx={{ fontSize: 18, fontWeight: 600, lineHeight: '26px', flex: 1 }}>
            {title}
          </Typography>
        </Tooltip>
        <Chip
          label={t(`profiles.components.global.${uid === 'Merge' ? 'merge' : 'script'}`)}
          color="primary"
          variant="outlined"
          size="small"
          sx={{ height: 20, textTransform: 'capitalize' }}
        />
      </Box>
      {uid === 'Script' && (
        <Box sx={{ height: 26, display: 'flex', alignItems: 'center' }}>
          <Tooltip title={t('profiles.components.global.console')}>
            <IconButton
              size="small"
              color={failed ? 'error' : 'inherit'}
              data-testid="script-console"
              data-failed={failed ? 'true' : 'false'}
              onClick={() => setConsoleOpen(true)}
            >
              <Badge color="error" variant="dot" invisible={!failed}>
                <TerminalRounded fontSize="small" />
              </Badge>
            </IconButton>
          </Tooltip>
        </Box>
      )}
      <Menu
        open={anchor !== null}
        anchorReference="anchorPosition"
        anchorPosition={anchor ?? undefined}
        onClose={() => setAnchor(null)}
        transitionDuration={225}
        onContextMenu={(e) => {
          e.preventDefault();
          setAnchor(null);
        }}
        slotProps={{ list: { dense: true, sx: { minWidth: 120 } } }}
      >
        <MenuItem
          onClick={() => {
            setAnchor(null);
            setEditorOpen(true);
          }}
        >
          {t('profiles.components.menu.editFile')}
        </MenuItem>
        <MenuItem
          onClick={() => {
            setAnchor(null);
            void openFile();
          }}
        >
          {t('profiles.components.menu.openFile')}
        </MenuItem>
      </Menu>
      {consoleOpen && <ScriptConsole open logs={logs} onClose={() => setConsoleOpen(false)} />}
      {editorOpen && <GlobalItemEditor uid={uid} title={title} onSave={onSave} onClose={() => setEditorOpen(false)} />}
    </Box>
  );
}

export interface RuntimeViewerHandle {
  open: () => void;
  close: () => void;
}

export const RUNTIME_ERROR_TEXT = '# Error getting runtime yaml\n';

export async function loadRuntimeText(read: () => Promise<string | null> = getRuntimeYaml): Promise<string> {
  try {
    return (await read()) ?? RUNTIME_ERROR_TEXT;
  } catch {
    return RUNTIME_ERROR_TEXT;
  }
}

// Read-only view of the generated configuration; read afresh on every opening.
export const RuntimeConfigViewer = forwardRef<RuntimeViewerHandle>(function RuntimeConfigViewer(_, ref) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const [text, setText] = useState('');
  useImperativeHandle(ref, () => ({
    open: () => {
      setText('');
      setLoading(true);
      setOpen(true);
      void loadRuntimeText().then((v) => {
        setText(v);
        setLoading(false);
      });
    },
    close: () => setOpen(false),
  }));
  return (
    <EditorDialog
      open={open}
      readOnly
      title={
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          {t('profiles.components.global.runtimeConfig')}
          <Chip size="small" label={t('profiles.components.global.readOnly')} />
        </Box>
      }
      value={text}
      language="yaml"
      path="runtime-config.yaml"
      loading={loading}
      onClose={() => setOpen(false)}
    />
  );
});
