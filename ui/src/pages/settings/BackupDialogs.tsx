// The backup dialog and its two sub-dialogs: the history (list, export, delete, restore)
// and the WebDAV settings.
import DeleteOutlineRounded from '@mui/icons-material/DeleteOutlineRounded';
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import RefreshRounded from '@mui/icons-material/RefreshRounded';
import RestoreRounded from '@mui/icons-material/RestoreRounded';
import {
  Box,
  Button,
  CircularProgress,
  IconButton,
  InputAdornment,
  List,
  ListItem,
  ListItemText,
  ListSubheader,
  Paper,
  Stack,
  Tab,
  Tabs,
  TextField,
  Typography,
  useMediaQuery,
} from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import dayjs from 'dayjs';
import { forwardRef, type ReactNode, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { LoadingOverlay } from '../../components/base/Loading';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import {
  createLocalBackup,
  createWebdavBackup,
  deleteLocalBackup,
  deleteWebdavBackup,
  exportLocalBackup,
  importLocalBackup,
  type IPelmar,
  listLocalBackup,
  listWebdavBackup,
  openFileDialog,
  restartApp,
  restoreLocalBackup,
  restoreWebdavBackup,
  saveFileDialog,
  saveWebdavConfig,
} from '../../services/cmds';
import { errorText as failureText } from '../../services/failure';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import {
  buildHistory,
  type HistoryEntry,
  intervalHours,
  isWebDavConfigured,
  pageOf,
  readWebDavStatus,
  validateWebDav,
  type WebDavField,
  type WebDavForm,
  webdavSignature,
  writeWebDavStatus,
} from './backup-logic';
import { useRegisterDialog } from './frame';

const K = 'settings.modals.backup.';
type TabName = 'local' | 'webdav';

export interface Opener {
  open: () => void;
}

const errorText = (e: unknown) => failureText(e) ?? '';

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

export const BackupDialog = forwardRef<Opener>(function BackupDialog(_, ref) {
  const t = useT();
  const narrow = useMediaQuery('(max-width:649.95px)');
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState<'none' | 'local' | 'webdav'>('none');
  const [importing, setImporting] = useState(false);
  const [history, setHistory] = useState<{ open: boolean; tab: TabName; page: number }>({ open: false, tab: 'local', page: 1 });
  const [webdavOpen, setWebdavOpen] = useState(false);
  const [webdavBusy, setWebdavBusy] = useState(false);
  // Which sub-dialog, opened from the search, brought this dialog up.
  const openedBy = useRef<'history' | 'webdav' | null>(null);
  const stored = credentials(settings);
  const signature = useSignature(stored);

  useImperativeHandle(ref, () => ({ open: () => setOpen(true) }));
  useRegisterDialog('backup-viewer', open, () => setOpen(true));
  useRegisterDialog('backup-history', history.open, () => {
    if (!open) openedBy.current = 'history';
    setOpen(true);
    setHistory({ open: true, tab: 'local', page: 1 });
  });
  useRegisterDialog('backup-webdav', webdavOpen, () => {
    if (!open) openedBy.current = 'webdav';
    setOpen(true);
    setWebdavOpen(true);
  });
  const subClosed = (which: 'history' | 'webdav') => {
    if (openedBy.current === which) {
      openedBy.current = null;
      setOpen(false);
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
        successNotice: `${K}messages.localBackupCreated`,
      });
    } catch {
      pushNotice.error(`${K}messages.localBackupFailed`);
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
        successNotice: `${K}messages.backupCreated`,
      });
      if (signature) writeWebDavStatus(signature, 'ready');
    } catch (e) {
      pushNotice.error(`${K}messages.backupFailed`, { error: errorText(e) });
      if (signature) writeWebDavStatus(signature, 'failed');
    } finally {
      setRunning('none');
    }
  };
  const importBackup = async () => {
    const picked = await openFileDialog([{ name: t(`${K}filters.backupFile`), extensions: ['zip'] }]);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setImporting(true);
    try {
      await runMutation(() => importLocalBackup(path), {
        id: 'import-local-backup',
        errorNotice: false,
        successNotice: `${K}messages.localBackupImported`,
      });
      setHistory({ open: true, tab: 'local', page: 1 });
    } catch (e) {
      pushNotice.error(`${K}messages.localBackupImportFailed`, { error: errorText(e) });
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
      open={open}
      title={t(`${K}title`)}
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: narrow ? 360 : 520 }}
      onCancel={() => setOpen(false)}
      onClose={() => setOpen(false)}
    >
      <Box data-settings-dialog="backup-viewer">
        <Block title={t(`${K}auto.title`)}>
          <List disablePadding>
            {row(
              t(`${K}auto.scheduleLabel`),
              t(`${K}auto.scheduleHelper`),
              <ToggleSwitch
                edge="end"
                disabled={!loaded}
                checked={shown.enable_auto_backup_schedule}
                onChange={(_e, on) =>
                  writeAuto({ enable_auto_backup_schedule: on, auto_backup_interval_hours: shown.auto_backup_interval_hours })
                }
              />,
              `${K}auto.scheduleLabel`,
            )}
            {row(
              t(`${K}auto.intervalLabel`),
              null,
              <TextField
                size="small"
                label={t(`${K}auto.intervalLabel`)}
                type="number"
                sx={{ width: 150 }}
                disabled={!loaded || !shown.enable_auto_backup_schedule}
                value={intervalText ?? String(shown.auto_backup_interval_hours)}
                onChange={(e) => setIntervalText(e.target.value)}
                onBlur={commitInterval}
                onKeyDown={(e) => e.key === 'Enter' && commitInterval()}
                slotProps={{
                  htmlInput: { min: 1, max: 168, inputMode: 'numeric', 'aria-label': 'backup-interval' },
                  input: { endAdornment: <InputAdornment position="end">{t(`${K}auto.hours`)}</InputAdornment> },
                }}
              />,
              `${K}auto.intervalLabel`,
            )}
            {row(
              t(`${K}auto.changeLabel`),
              t(`${K}auto.changeHelper`),
              <ToggleSwitch
                edge="end"
                disabled={!loaded}
                checked={shown.auto_backup_on_change}
                onChange={(_e, on) => writeAuto({ auto_backup_on_change: on })}
              />,
              `${K}auto.changeLabel`,
            )}
          </List>
        </Block>
        <Block title={t(`${K}manual.title`)}>
          {manual(
            t(`${K}manual.local`),
            t(`${K}manual.localDescription`),
            <>
              <Button
                variant="contained"
                size="small"
                data-setting-target={`${K}actions.backup`}
                disabled={running === 'local' || importing}
                startIcon={spin(running === 'local')}
                onClick={() => void backupLocal()}
              >
                {t(`${K}actions.backup`)}
              </Button>
              <Button
                variant="outlined"
                size="small"
                data-setting-target={`${K}actions.viewHistory`}
                disabled={running === 'local' || importing}
                onClick={() => setHistory({ open: true, tab: 'local', page: 1 })}
              >
                {t(`${K}actions.viewHistory`)}
              </Button>
              <Button
                size="small"
                data-setting-target={`${K}actions.importBackup`}
                disabled={importing || running === 'local'}
                startIcon={spin(importing)}
                onClick={() => void importBackup().catch((e) => pushNotice.error(e))}
              >
                {t(`${K}actions.importBackup`)}
              </Button>
            </>,
          )}
          {manual(
            t(`${K}manual.webdav`),
            t(`${K}manual.webdavDescription`),
            <>
              <Button
                variant="contained"
                size="small"
                aria-label="webdav-backup-main"
                disabled={running === 'webdav' || webdavBusy}
                startIcon={spin(running === 'webdav' || webdavBusy)}
                onClick={() => void backupWebdav()}
              >
                {t(`${K}actions.backup`)}
              </Button>
              <Button variant="outlined" size="small" onClick={() => setHistory({ open: true, tab: 'webdav', page: 1 })}>
                {t(`${K}actions.viewHistory`)}
              </Button>
              <Button size="small" onClick={() => setWebdavOpen(true)}>
                {t(`${K}actions.configureWebdav`)}
              </Button>
            </>,
          )}
        </Block>
      </Box>
      <HistoryDialog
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

interface Confirm {
  action: 'delete' | 'restore';
  filename: string;
  tab: TabName;
}

function HistoryDialog(p: {
  state: { open: boolean; tab: TabName; page: number };
  setState: (s: { open: boolean; tab: TabName; page: number }) => void;
  signature: string | null;
  configured: boolean;
  onClose: () => void;
}) {
  const t = useT();
  const { open, tab, page } = p.state;
  const [list, setList] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [restartPending, setRestartPending] = useState(false);
  const [actionRunning, setActionRunning] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const busy = loading || restoring || restartPending || actionRunning;
  const statusFailed = p.signature !== null && readWebDavStatus(p.signature) === 'failed';

  const load = useCallback(
    async (force = false) => {
      if (tab === 'webdav') {
        if (!p.configured) return setList([]);
        if (p.signature === null) return;
        if (!force && readWebDavStatus(p.signature) === 'failed') return setList([]);
      }
      setLoading(true);
      try {
        const files = tab === 'local' ? await listLocalBackup() : await listWebdavBackup();
        if (tab === 'webdav' && p.signature) writeWebDavStatus(p.signature, 'ready');
        setList(buildHistory(files));
      } catch (e) {
        if (tab === 'webdav' && p.signature) writeWebDavStatus(p.signature, 'failed');
        setList([]);
        pushNotice.error(e);
      } finally {
        setLoading(false);
      }
    },
    [tab, p.configured, p.signature],
  );
  useEffect(() => {
    if (open) void load();
  }, [open, load]);

  const paged = pageOf(list, page);
  const setPage = (n: number) => p.setState({ ...p.state, page: n });
  let summary: string;
  if (tab === 'webdav' && (!p.configured || statusFailed)) summary = t(`${K}manual.webdavDescription`);
  else if (list.length === 0) summary = t(`${K}history.empty`);
  else {
    const newest = list[0];
    const recent = newest.backupTime ? dayjs(newest.backupTime).fromNow() : (newest.displayTime ?? t(`${K}history.unknownTime`));
    summary = t(`${K}history.summary`, { count: list.length, recent });
  }

  const runConfirmed = async () => {
    if (!confirm) return;
    const c = confirm;
    setActionRunning(true);
    if (c.action === 'restore') setRestoring(true);
    try {
      if (c.action === 'delete') {
        await runMutation(() => (c.tab === 'local' ? deleteLocalBackup(c.filename) : deleteWebdavBackup(c.filename)), {
          id: c.tab === 'local' ? 'delete-local-backup' : 'delete-webdav-backup',
          errorNotice: false,
        });
        setConfirm(null);
        await load(true);
      } else {
        await runMutation(() => (c.tab === 'local' ? restoreLocalBackup(c.filename) : restoreWebdavBackup(c.filename)), {
          id: c.tab === 'local' ? 'restore-local-backup' : 'restore-webdav-backup',
          errorNotice: false,
        });
        setConfirm(null);
        pushNotice.success(`${K}messages.restoreSuccess`);
        setRestartPending(true);
        setTimeout(() => {
          runMutation(restartApp, { id: 'restart-app', errorNotice: false }).catch((e) => {
            setRestartPending(false);
            pushNotice.error(e);
          });
        }, 1000);
      }
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setActionRunning(false);
      setRestoring(false);
    }
  };

  const exportEntry = async (filename: string) => {
    if (restartPending) return;
    const path = await saveFileDialog(filename);
    if (!path) return;
    try {
      await runMutation(() => exportLocalBackup(filename, path), {
        id: 'export-local-backup',
        errorNotice: false,
        successNotice: `${K}messages.localBackupExported`,
      });
    } catch {
      pushNotice.error(`${K}messages.localBackupExportFailed`);
    }
  };

  return (
    <DialogFrame
      open={open}
      title={t(`${K}history.title`)}
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: 520 }}
      onCancel={p.onClose}
      onClose={p.onClose}
    >
      <Box
        data-settings-dialog="backup-history"
        data-setting-target="backup-history"
        data-search-ready={loading ? 'false' : 'true'}
        sx={{ minHeight: 320, position: 'relative' }}
      >
        <LoadingOverlay isLoading={busy} />
        <Box sx={{ display: 'flex', alignItems: 'center' }}>
          <Tabs value={tab} onChange={(_e, v: TabName) => p.setState({ open: true, tab: v, page: 1 })} sx={{ flex: 1 }}>
            <Tab value="local" label={t(`${K}manual.local`)} disabled={busy} />
            <Tab value="webdav" label={t(`${K}manual.webdav`)} disabled={busy} />
          </Tabs>
          <IconButton aria-label="refresh-history" disabled={busy} onClick={() => void load(true)}>
            <RefreshRounded />
          </IconButton>
        </Box>
        <Typography variant="body2" color="text.secondary" sx={{ my: 1 }} data-testid="history-summary">
          {summary}
        </Typography>
        <List
          dense
          subheader={
            <ListSubheader disableSticky sx={{ bgcolor: 'transparent', px: 0 }}>
              {t(`${K}history.title`)}
            </ListSubheader>
          }
        >
          {list.length === 0 ? (
            <ListItem sx={{ px: 0 }}>
              <ListItemText secondary={t(`${K}history.empty`)} />
            </ListItem>
          ) : (
            paged.rows.map((e) => (
              <ListItem key={e.filename} sx={{ px: 0 }} data-testid="history-row">
                <ListItemText
                  primary={<Typography sx={{ fontWeight: 700, wordBreak: 'break-all', fontSize: 14 }}>{e.filename}</Typography>}
                  secondary={`${e.platform ?? t(`${K}history.unknownPlatform`)} · ${e.displayTime ?? t(`${K}history.unknownTime`)}`}
                />
                <Stack direction="row">
                  {tab === 'local' && (
                    <IconButton
                      data-setting-target="backup-history-export"
                      aria-label={t(`${K}actions.exportBackup`)}
                      title={t(`${K}actions.exportBackup`)}
                      disabled={busy}
                      onClick={() => void exportEntry(e.filename).catch((x) => pushNotice.error(x))}
                    >
                      <FileDownloadOutlined fontSize="small" />
                    </IconButton>
                  )}
                  <IconButton
                    data-setting-target="backup-history-delete"
                    aria-label={t(`${K}actions.deleteBackup`)}
                    title={t(`${K}actions.deleteBackup`)}
                    disabled={busy}
                    onClick={() => !restartPending && setConfirm({ action: 'delete', filename: e.filename, tab })}
                  >
                    <DeleteOutlineRounded fontSize="small" />
                  </IconButton>
                  <IconButton
                    data-setting-target="backup-history-restore"
                    aria-label={t(`${K}actions.restoreBackup`)}
                    title={t(`${K}actions.restoreBackup`)}
                    disabled={busy}
                    onClick={() => !restoring && !restartPending && setConfirm({ action: 'restore', filename: e.filename, tab })}
                  >
                    <RestoreRounded fontSize="small" />
                  </IconButton>
                </Stack>
              </ListItem>
            ))
          )}
        </List>
        {paged.pages > 1 && (
          <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'flex-end', gap: 1 }}>
            <Typography variant="body2" data-testid="history-page">{`${paged.page} / ${paged.pages}`}</Typography>
            <Button size="small" disabled={busy || paged.page <= 1} onClick={() => setPage(paged.page - 1)}>
              {t(`${K}actions.previous`)}
            </Button>
            <Button size="small" disabled={busy || paged.page >= paged.pages} onClick={() => setPage(paged.page + 1)}>
              {t(`${K}actions.next`)}
            </Button>
          </Box>
        )}
      </Box>
      <ConfirmDialog
        confirm={confirm}
        running={actionRunning}
        onConfirm={() => void runConfirmed()}
        onCancel={() => !actionRunning && setConfirm(null)}
      />
    </DialogFrame>
  );
}

function ConfirmDialog(p: { confirm: Confirm | null; running: boolean; onConfirm: () => void; onCancel: () => void }) {
  const t = useT();
  const narrow = useMediaQuery('(max-width:649.95px)');
  const c = p.confirm;
  return (
    <DialogFrame
      open={c !== null}
      title={t(`${K}actions.${c?.action === 'restore' ? 'restoreBackup' : 'deleteBackup'}`)}
      okBtn={t('shared.actions.confirm')}
      cancelBtn={t('shared.actions.cancel')}
      loading={p.running}
      contentSx={{ width: narrow ? 320 : 420 }}
      onOk={p.onConfirm}
      onCancel={p.onCancel}
      onClose={p.onCancel}
    >
      <Typography>{t(`${K}confirm.${c?.action === 'restore' ? 'restore' : 'delete'}`)}</Typography>
      <Typography variant="caption" color="text.secondary" sx={{ wordBreak: 'break-all' }}>
        {c?.filename}
      </Typography>
    </DialogFrame>
  );
}

function WebDavDialog(p: {
  open: boolean;
  busy: boolean;
  setBusy: (b: boolean) => void;
  stored: WebDavForm;
  signature: string | null;
  onSaved: (f: WebDavForm) => void;
  onShowHistory: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const narrow = useMediaQuery('(max-width:649.95px)');
  const [form, setForm] = useState<WebDavForm>(p.stored);
  const refs = {
    url: useRef<HTMLInputElement>(null),
    username: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
  };
  const wasOpen = useRef(false);
  const { url, username, password } = p.stored;

  const refresh = useCallback(
    async (loud: boolean, sig: string | null) => {
      p.setBusy(true);
      try {
        await listWebdavBackup();
        if (sig) writeWebDavStatus(sig, 'ready');
        if (loud) pushNotice.success(`${K}messages.webdavRefreshSucceeded`);
      } catch (e) {
        if (sig) writeWebDavStatus(sig, 'failed');
        pushNotice.error(`${K}messages.webdavRefreshFailed`, { error: errorText(e) });
      } finally {
        p.setBusy(false);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [p.setBusy],
  );

  useEffect(() => {
    if (p.open && !wasOpen.current) {
      setForm({ url, username, password });
      const configured = url !== '' && username !== '' && password !== '';
      if (configured && p.signature && readWebDavStatus(p.signature) !== 'failed') void refresh(false, p.signature);
    }
    wasOpen.current = p.open && p.signature !== null;
  }, [p.open, p.signature, url, username, password, refresh]);

  const check = (): boolean => {
    const bad = validateWebDav(form);
    if (!bad) return true;
    refs[bad.field as WebDavField].current?.focus();
    pushNotice.error(bad.message);
    return false;
  };

  const save = async () => {
    const next = { url: form.url.trim(), username: form.username.trim(), password: form.password };
    const cleared = next.url === '' && next.username === '' && next.password === '';
    if (!cleared && !check()) return;
    p.setBusy(true);
    try {
      await runMutation(() => saveWebdavConfig(next.url, next.username, next.password), {
        id: 'save-webdav-config',
        errorNotice: false,
      });
      p.onSaved(next);
      const sig = await webdavSignature(next);
      writeWebDavStatus(sig, 'unknown');
      pushNotice.success(`${K}messages.webdavConfigSaved`);
      setForm(next);
      p.setBusy(false);
      if (!cleared) await refresh(false, sig);
    } catch (e) {
      pushNotice.error(`${K}messages.webdavConfigSaveFailed`, { error: errorText(e) }, 3000);
    } finally {
      p.setBusy(false);
    }
  };

  const backup = async () => {
    if (!check()) return;
    p.setBusy(true);
    try {
      await runMutation(createWebdavBackup, { id: 'create-webdav-backup', errorNotice: false });
      pushNotice.success(`${K}messages.backupCreated`);
      await refresh(false, p.signature);
      p.onShowHistory();
      if (p.signature) writeWebDavStatus(p.signature, 'ready');
    } catch (e) {
      pushNotice.error(`${K}messages.backupFailed`, { error: errorText(e) });
      if (p.signature) writeWebDavStatus(p.signature, 'failed');
    } finally {
      p.setBusy(false);
    }
  };

  const differs = form.url !== url || form.username !== username || form.password !== password;
  const showSave = differs || url === '' || username === '' || password === '';
  const input = (field: WebDavField, label: string, target: string, half: boolean, type = 'text') => (
    <TextField
      size="small"
      label={label}
      type={type}
      value={form[field]}
      inputRef={refs[field]}
      onChange={(e) => setForm((f) => ({ ...f, [field]: e.target.value }))}
      data-setting-target={target}
      sx={{ flex: half ? '1 1 45%' : '1 1 100%' }}
      slotProps={{ htmlInput: { autoCorrect: 'off', autoCapitalize: 'off', spellCheck: false, 'aria-label': field } }}
    />
  );
  return (
    <DialogFrame
      open={p.open}
      title={t(`${K}webdav.title`)}
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: narrow ? 360 : 520 }}
      onCancel={p.onClose}
      onClose={p.onClose}
    >
      <Box
        data-settings-dialog="backup-webdav"
        data-setting-target="webdav-state"
        data-search-ready={p.busy ? 'false' : 'true'}
        sx={{ position: 'relative', display: 'flex', flexDirection: narrow ? 'column' : 'row', gap: 1.5, pt: 1 }}
      >
        <LoadingOverlay isLoading={p.busy} />
        <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, flex: 1 }}>
          {input('url', t(`${K}fields.webdavUrl`), `${K}fields.webdavUrl`, false)}
          {input('username', t(`${K}fields.username`), `${K}fields.username`, true)}
          {input('password', t('shared.labels.password'), 'webdav-password', true, 'password')}
        </Box>
        <Stack spacing={1} sx={{ justifyContent: 'center' }}>
          {showSave ? (
            <Button variant="contained" data-setting-target="webdav-save" disabled={p.busy} onClick={() => void save()}>
              {t('shared.actions.save')}
            </Button>
          ) : (
            <>
              <Button
                variant="contained"
                color="success"
                data-setting-target="webdav-backup"
                disabled={p.busy}
                onClick={() => void backup()}
              >
                {t(`${K}actions.backup`)}
              </Button>
              <Button
                variant="outlined"
                data-setting-target="webdav-refresh"
                disabled={p.busy}
                onClick={() => void refresh(true, p.signature)}
              >
                {t('shared.actions.refresh')}
              </Button>
            </>
          )}
        </Stack>
      </Box>
    </DialogFrame>
  );
}
