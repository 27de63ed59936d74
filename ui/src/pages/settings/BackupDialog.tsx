// The backup dialog: automatic backups, manual ones to this machine or WebDAV, and the
// way into the history and the WebDAV settings.
import {
  Box,
  Button,
  CircularProgress,
  InputAdornment,
  List,
  ListItem,
  ListItemText,
  Paper,
  Stack,
  TextField,
  Typography,
  useMediaQuery,
} from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, type ReactNode, useEffect, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { createLocalBackup, createWebdavBackup, importLocalBackup, type IPelmar, openFileDialog } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import {
  errorText,
  intervalHours,
  isWebDavConfigured,
  type TabName,
  type WebDavForm,
  webdavSignature,
  writeWebDavStatus,
} from './backup-logic';
import { BackupHistoryDialog } from './BackupHistoryDialog';
import { type DialogHandle, useDialogFrame, useRegisterDialog } from './frame';
import { WebDavDialog } from './WebDavDialog';

const BACKUP = 'settings.modals.backup';

const credentials = (s: IPelmar | undefined): WebDavForm => ({
  url: (s?.webdav_url as string | undefined) ?? '',
  username: (s?.webdav_username as string | undefined) ?? '',
  password: (s?.webdav_password as string | undefined) ?? '',
});

// The signature of the stored credentials, worked out whenever they change.
function useSignature(form: WebDavForm): string | null {
  const [sig, setSig] = useState<string | null>(null);
  const { url, username, password } = form;
  useEffect(() => {
    let live = true;
    void webdavSignature({ url, username, password }).then((s) => live && setSig(s));
    return () => {
      live = false;
    };
  }, [url, username, password]);
  return sig;
}

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Paper variant="outlined" sx={{ p: 1.5, mb: 1.5 }}>
      <Typography variant="subtitle2" sx={{ fontWeight: 700, mb: 1 }}>
        {title}
      </Typography>
      {children}
    </Paper>
  );
}

export const BackupDialog = forwardRef<DialogHandle>(function BackupDialog(_, ref) {
  const t = useT();
  const tBackup = useT(BACKUP);
  const narrow = useMediaQuery('(max-width:649.95px)');
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const dialog = useDialogFrame('backup-viewer', ref);
  const [running, setRunning] = useState<'none' | 'local' | 'webdav'>('none');
  const [importing, setImporting] = useState(false);
  const [history, setHistory] = useState<{ open: boolean; tab: TabName; page: number }>({ open: false, tab: 'local', page: 1 });
  const [webdavOpen, setWebdavOpen] = useState(false);
  const [webdavBusy, setWebdavBusy] = useState(false);
  // Which sub-dialog, opened from the search, brought this dialog up.
  const openedBy = useRef<'history' | 'webdav' | null>(null);
  const stored = credentials(settings);
  const signature = useSignature(stored);

  useRegisterDialog('backup-history', history.open, () => {
    if (!dialog.open) openedBy.current = 'history';
    dialog.show();
    setHistory({ open: true, tab: 'local', page: 1 });
  });
  useRegisterDialog('backup-webdav', webdavOpen, () => {
    if (!dialog.open) openedBy.current = 'webdav';
    dialog.show();
    setWebdavOpen(true);
  });
  const subClosed = (which: 'history' | 'webdav') => {
    if (openedBy.current === which) {
      openedBy.current = null;
      dialog.close();
    }
  };

  // Pending copies of the automatic rows, shown until the stored settings agree.
  const [pending, setPending] = useState<Partial<IPelmar>>({});
  const storedAuto = {
    enable_auto_backup_schedule: Boolean(settings?.enable_auto_backup_schedule ?? false),
    auto_backup_interval_hours: (settings?.auto_backup_interval_hours as number | undefined) ?? 24,
    auto_backup_on_change: Boolean(settings?.auto_backup_on_change ?? true),
  };
  const shown = { ...storedAuto, ...pending } as typeof storedAuto;
  useEffect(() => {
    setPending((p) => {
      const left = Object.fromEntries(Object.entries(p).filter(([k, v]) => storedAuto[k as keyof typeof storedAuto] !== v));
      return Object.keys(left).length === Object.keys(p).length ? p : left;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [storedAuto.enable_auto_backup_schedule, storedAuto.auto_backup_interval_hours, storedAuto.auto_backup_on_change]);
  const writeAuto = (values: Partial<IPelmar>) => {
    setPending((p) => ({ ...p, ...values }));
    patch(values).catch((e) => {
      pushNotice.error(e);
      setPending((p) => {
        const next = { ...p };
        for (const k of Object.keys(values) as (keyof typeof next)[]) delete next[k];
        return next;
      });
    });
  };
  const [intervalText, setIntervalText] = useState<string | null>(null);
  const commitInterval = () => {
    if (intervalText === null) return;
    const v = intervalHours(intervalText);
    setIntervalText(null);
    if (v !== null && v !== shown.auto_backup_interval_hours) writeAuto({ auto_backup_interval_hours: v });
  };

  const backupLocal = async () => {
    setRunning('local');
    try {
      await runMutation(createLocalBackup, {
        id: 'create-local-backup',
        errorNotice: false,
        successNotice: `${BACKUP}.messages.localBackupCreated`,
      });
    } catch {
      pushNotice.error(`${BACKUP}.messages.localBackupFailed`);
    } finally {
      setRunning('none');
    }
  };
  const backupWebdav = async () => {
    setRunning('webdav');
    try {
      await runMutation(createWebdavBackup, {
        id: 'create-webdav-backup',
        errorNotice: false,
        successNotice: `${BACKUP}.messages.backupCreated`,
      });
      if (signature) writeWebDavStatus(signature, 'ready');
    } catch (e) {
      pushNotice.error(`${BACKUP}.messages.backupFailed`, { error: errorText(e) });
      if (signature) writeWebDavStatus(signature, 'failed');
    } finally {
      setRunning('none');
    }
  };
  const importBackup = async () => {
    const picked = await openFileDialog([{ name: tBackup('filters.backupFile'), extensions: ['zip'] }]);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setImporting(true);
    try {
      await runMutation(() => importLocalBackup(path), {
        id: 'import-local-backup',
        errorNotice: false,
        successNotice: `${BACKUP}.messages.localBackupImported`,
      });
      setHistory({ open: true, tab: 'local', page: 1 });
    } catch (e) {
      pushNotice.error(`${BACKUP}.messages.localBackupImportFailed`, { error: errorText(e) });
    } finally {
      setImporting(false);
    }
  };

  const loaded = settings !== undefined;
  const row = (label: string, helper: string | null, control: ReactNode, target: string) => (
    <ListItem data-setting-target={target} sx={{ px: 0, opacity: loaded ? 1 : 0.5 }}>
      <ListItemText primary={label} secondary={helper} />
      {control}
    </ListItem>
  );
  const manual = (title: string, desc: string, buttons: ReactNode) => (
    <Box sx={{ py: 1 }}>
      <Typography variant="body2" sx={{ fontWeight: 600 }}>
        {title}
      </Typography>
      <Typography variant="caption" color="text.secondary">
        {desc}
      </Typography>
      <Stack direction="row" spacing={1} sx={{ mt: 1, flexWrap: 'wrap' }}>
        {buttons}
      </Stack>
    </Box>
  );
  const spin = (on: boolean) => (on ? <CircularProgress size={14} color="inherit" /> : undefined);

  return (
    <DialogFrame
      {...dialog.frame}
      title={tBackup('title')}
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: narrow ? 360 : 520 }}
    >
      <Box data-settings-dialog="backup-viewer">
        <Block title={tBackup('auto.title')}>
          <List disablePadding>
            {row(
              tBackup('auto.scheduleLabel'),
              tBackup('auto.scheduleHelper'),
              <ToggleSwitch
                edge="end"
                disabled={!loaded}
                checked={shown.enable_auto_backup_schedule}
                onChange={(_e, on) =>
                  writeAuto({ enable_auto_backup_schedule: on, auto_backup_interval_hours: shown.auto_backup_interval_hours })
                }
              />,
              `${BACKUP}.auto.scheduleLabel`,
            )}
            {row(
              tBackup('auto.intervalLabel'),
              null,
              <TextField
                size="small"
                label={tBackup('auto.intervalLabel')}
                type="number"
                sx={{ width: 150 }}
                disabled={!loaded || !shown.enable_auto_backup_schedule}
                value={intervalText ?? String(shown.auto_backup_interval_hours)}
                onChange={(e) => setIntervalText(e.target.value)}
                onBlur={commitInterval}
                onKeyDown={(e) => e.key === 'Enter' && commitInterval()}
                slotProps={{
                  htmlInput: { min: 1, max: 168, inputMode: 'numeric' },
                  input: { endAdornment: <InputAdornment position="end">{tBackup('auto.hours')}</InputAdornment> },
                }}
              />,
              `${BACKUP}.auto.intervalLabel`,
            )}
            {row(
              tBackup('auto.changeLabel'),
              tBackup('auto.changeHelper'),
              <ToggleSwitch
                edge="end"
                disabled={!loaded}
                checked={shown.auto_backup_on_change}
                onChange={(_e, on) => writeAuto({ auto_backup_on_change: on })}
              />,
              `${BACKUP}.auto.changeLabel`,
            )}
          </List>
        </Block>
        <Block title={tBackup('manual.title')}>
          {manual(
            tBackup('manual.local'),
            tBackup('manual.localDescription'),
            <>
              <Button
                variant="contained"
                size="small"
                data-setting-target={`${BACKUP}.actions.backup`}
                disabled={running === 'local' || importing}
                startIcon={spin(running === 'local')}
                onClick={() => void backupLocal()}
              >
                {tBackup('actions.backup')}
              </Button>
              <Button
                variant="outlined"
                size="small"
                data-setting-target={`${BACKUP}.actions.viewHistory`}
                disabled={running === 'local' || importing}
                onClick={() => setHistory({ open: true, tab: 'local', page: 1 })}
              >
                {tBackup('actions.viewHistory')}
              </Button>
              <Button
                size="small"
                data-setting-target={`${BACKUP}.actions.importBackup`}
                disabled={importing || running === 'local'}
                startIcon={spin(importing)}
                onClick={() => void importBackup().catch((e) => pushNotice.error(e))}
              >
                {tBackup('actions.importBackup')}
              </Button>
            </>,
          )}
          {manual(
            tBackup('manual.webdav'),
            tBackup('manual.webdavDescription'),
            <>
              <Button
                variant="contained"
                size="small"
                disabled={running === 'webdav' || webdavBusy}
                startIcon={spin(running === 'webdav' || webdavBusy)}
                onClick={() => void backupWebdav()}
              >
                {tBackup('actions.backup')}
              </Button>
              <Button variant="outlined" size="small" onClick={() => setHistory({ open: true, tab: 'webdav', page: 1 })}>
                {tBackup('actions.viewHistory')}
              </Button>
              <Button size="small" onClick={() => setWebdavOpen(true)}>
                {tBackup('actions.configureWebdav')}
              </Button>
            </>,
          )}
        </Block>
      </Box>
      <BackupHistoryDialog
        state={history}
        setState={setHistory}
        signature={signature}
        configured={isWebDavConfigured(settings ?? {})}
        onClose={() => {
          setHistory((h) => ({ ...h, open: false }));
          subClosed('history');
        }}
      />
      <WebDavDialog
        open={webdavOpen}
        busy={webdavBusy}
        setBusy={setWebdavBusy}
        stored={stored}
        signature={signature}
        onSaved={(form) =>
          client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({
            ...old,
            webdav_url: form.url,
            webdav_username: form.username,
            webdav_password: form.password,
          }))
        }
        onShowHistory={() => setHistory({ open: true, tab: 'webdav', page: 1 })}
        onClose={() => {
          setWebdavOpen(false);
          subClosed('webdav');
        }}
      />
    </DialogFrame>
  );
});
